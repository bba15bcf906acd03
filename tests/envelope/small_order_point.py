#!/usr/bin/python3
"""Ephemeral keys for envelopes that probe a recipient's private key, computed with plain
integers and none of the provider's code.

    small_order_point.py CURVE_OID KEY.pem SEED

CURVE_OID names a curve of tests/vectors/gost3410_curves.vec, KEY.pem is the recipient's PKCS#8
private key (as certtool writes it), SEED makes the choices repeatable. The script finds b' such
that y^2 = x^3 + a*x + b' over the curve's p has a point P of order 3, and a UKM for which the
recipient's VKO scalar u = (m/q * ukm * d) mod q is not a multiple of 3. A recipient that agrees
on P without checking it gets K = (u mod 3) * P: the envelope made for the right one of the three
guesses would open, and so tell the sender d modulo 3. Printed, one per line (points as X || Y,
each coordinate little-endian, hexadecimal):

    ukm HEX                      the UKM octets
    ephemeral HEX                P
    guess G HEX                  G * P for G = 0, 1, 2 (0: the point at infinity, written as zeros)
    right G                      the guess a recipient without the check would accept
    control EPHEMERAL AGREED     a genuine ephemeral key e*G on the real curve and the point the
                                 recipient agrees on with it, by the same formula
"""
import base64
import os
import random
import sys

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors",
                       "gost3410_curves.vec")


def read_curve(oid):
    curve, current = None, {}
    with open(VECTORS) as f:
        for line in f.read().splitlines() + ["[end]"]:
            line = line.strip()
            if line.startswith("[") or not line:
                if current.get("oid") == oid:
                    curve = current
                current = {} if line.startswith("[") else current
                continue
            if line.startswith("#"):
                continue
            key, value = (part.strip() for part in line.split("=", 1))
            current[key] = value if key == "oid" else int(value, 16)
    if curve is None:
        sys.exit("unknown curve " + oid)
    return curve


def der_items(data):
    """The (tag, content) pairs of a run of DER elements."""
    out, i = [], 0
    while i < len(data):
        tag, length = data[i], data[i + 1]
        i += 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(data[i:i + n], "big")
            i += n
        out.append((tag, data[i:i + length]))
        i += length
    return out


def private_key(path):
    """d of a PKCS#8 GOST key: an OCTET STRING (little-endian) or an INTEGER inside privateKey."""
    with open(path) as f:
        text = f.read()
    body = text.split("-----BEGIN PRIVATE KEY-----")[1].split("-----END PRIVATE KEY-----")[0]
    (tag, info), = der_items(base64.b64decode(body))
    assert tag == 0x30
    _, _, (tag, inner) = der_items(info)[:3]
    assert tag == 0x04
    (tag, value), = der_items(inner)
    if tag == 0x04:
        return int.from_bytes(value, "little")
    assert tag == 0x02
    return int.from_bytes(value, "big")


class Curve:
    def __init__(self, p, a, b):
        self.p, self.a, self.b = p, a, b

    def on(self, P):
        x, y = P
        return (y * y - (x * x * x + self.a * x + self.b)) % self.p == 0

    def add(self, P, Q):
        p = self.p
        if P is None:
            return Q
        if Q is None:
            return P
        if P[0] == Q[0] and (P[1] + Q[1]) % p == 0:
            return None
        if P == Q:
            slope = (3 * P[0] * P[0] + self.a) * pow(2 * P[1], -1, p) % p
        else:
            slope = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
        x = (slope * slope - P[0] - Q[0]) % p
        return x, (slope * (P[0] - x) - P[1]) % p

    def mult(self, k, P):
        R = None
        for bit in bin(k)[2:]:
            R = self.add(R, R)
            if bit == "1":
                R = self.add(R, P)
        return R


def sqrt_mod(n, p):
    """A square root of n modulo the prime p, or None (Tonelli-Shanks)."""
    n %= p
    if n == 0:
        return 0
    if pow(n, (p - 1) // 2, p) != 1:
        return None
    if p % 4 == 3:
        return pow(n, (p + 1) // 4, p)
    q, s = p - 1, 0
    while q % 2 == 0:
        q, s = q // 2, s + 1
    z = 2
    while pow(z, (p - 1) // 2, p) != p - 1:
        z += 1
    m, c, t, r = s, pow(z, q, p), pow(n, q, p), pow(n, (q + 1) // 2, p)
    while t != 1:
        i, t2 = 1, t * t % p
        while t2 != 1:
            i, t2 = i + 1, t2 * t2 % p
        b = pow(c, 1 << (m - i - 1), p)
        m, c, t, r = i, b * b % p, t * b * b % p, r * b % p
    return r


def order3_point(p, a):
    """b' and a point of order 3 on y^2 = x^3 + a*x + b': the 3-division polynomial
    3x^4 + 6ax^2 + 12b'x - a^2 vanishes at x, which fixes b' for each x."""
    for x in range(1, 1000):
        b2 = (a * a - 3 * pow(x, 4, p) - 6 * a * x * x) * pow(12 * x, -1, p) % p
        if (4 * pow(a, 3, p) + 27 * b2 * b2) % p == 0:
            continue
        y = sqrt_mod(x * x * x + a * x + b2, p)
        if y is None or y == 0:
            continue
        E = Curve(p, a, b2)
        P = (x, y)
        if E.mult(3, P) is None and E.add(P, P) is not None:
            return E, P
    sys.exit("no point of order 3 found")


def hexpoint(P, size):
    if P is None:
        return "00" * (2 * size)
    return (P[0].to_bytes(size, "little") + P[1].to_bytes(size, "little")).hex()


def main():
    oid, key_path, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    c = read_curve(oid)
    p, a, q = c["p"], c["a"], c["q"]
    size = (p.bit_length() + 7) // 8
    real = Curve(p, a, c["b"])
    G = (c["x"], c["y"])
    assert real.on(G) and real.mult(q, G) is None
    d = private_key(key_path)
    rng = random.Random(seed)
    ukm_len = 16 if size == 64 else 8
    cofactor = c["m"] // q
    while True:
        ukm = bytes(rng.randrange(256) for _ in range(ukm_len))
        u = cofactor * int.from_bytes(ukm, "little") * d % q
        if u % 3:
            break
    E, P = order3_point(p, a)
    assert not real.on(P)
    print("ukm", ukm.hex())
    print("ephemeral", hexpoint(P, size))
    for g in range(3):
        print("guess", g, hexpoint(E.mult(g, P), size))
    print("right", u % 3)
    e = rng.randrange(1, q)
    eph = real.mult(e, G)
    print("control", hexpoint(eph, size), hexpoint(real.mult(u, eph), size))


if __name__ == "__main__":
    main()
