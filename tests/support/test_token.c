/* A PKCS#11 module for tests, written from the PKCS#11 v2.40 standard: slots with GOST R 34.10
 * keys and certificates read from a text file, GOST signing, key-pair generation and key
 * derivation done by the crypto core, a log line for every call with its arguments, and injected
 * return values.
 *
 * Files: beside the library file (so that every copy of the library is a token of its own)
 * <library>.conf, <library>.log and <library>.control; where the first is missing, the files
 * that the environment names:
 *   VTOKEN_CONFIG   the token description, one item a line (objects belong to the last slot):
 *                     slot <id> <label> <serial> <pin> [uninitialised]
 *                                          (an uninitialised token, as the spare slot of a
 *                                          software token: listed, but no session opens on it)
 *                     cert <id hex> <DER file> [label]
 *                     key <2001|256|512> <id hex> <curve DER hex> <private hex> <public hex>
 * [label] (private key little-endian; public key X then Y, each little-endian) VTOKEN_LOG      file
 * that gets one line per call: "C_Name arg=value ... -> 0xRV" VTOKEN_CONTROL  file read at every
 * call: <C_Name> <rv>        the call returns rv without doing anything (C_Initialize with 0x191
 * initialises and says so) len <attr> <value> [class]  C_GetAttributeValue reports this length for
 *                                          attr (of objects of that class only)
 *                     wrong-signature      C_Sign hands out a signature of the wrong size
 *
 * Fuzz mode (for the fuzzing harness of the token layer): vtoken_fuzz_input hands the token a
 * buffer, puts its objects and logins back as the description makes them, and from then on the
 * calls take their decisions from the buffer's next bytes, answering truthfully once it is used
 * up (or after vtoken_fuzz_input(NULL, 0)):
 *   every call but C_Initialize, C_Finalize, C_GetFunctionList, C_GetInfo, C_GetSlotInfo and
 *   C_CloseSession first takes one byte; 0xf0 and above make it fail at once with
 *   kFuzzFailures[byte - 0xf0];
 *   C_GetAttributeValue then takes one byte per attribute: below 0x40 the truth; 0x40-0x7f a
 *   value of its own (a two-byte big-endian length, then the bytes); 0x80-0xbf a length of its
 *   own (four bytes big-endian, ffffffff for CK_UNAVAILABLE_INFORMATION) with the true value
 *   copied as far as the caller's room goes; 0xc0 and above the attribute unavailable
 *   (CKR_ATTRIBUTE_SENSITIVE when odd, else CKR_ATTRIBUTE_TYPE_INVALID);
 *   C_GetSlotList and C_FindObjects then take one byte: 0x80 and above report (byte - 0x80) more
 *   than they wrote; C_Sign takes one: 0x80 and above report (byte - 0x80) as the length;
 *   C_GetTokenInfo takes one: 0x80 and above take the label and the serial number (32 and 16
 *   bytes) from the buffer.
 * Nothing is ever written past the room a caller gives.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/types.h>

#include "core/ec.h"
#include "core/gost3410.h"
#include "core/gost_params.h"
#include "core/vko.h"
#include "engines/pkcs11/cryptoki.h"

/* Only the exported entry points carry this; every other function is static, so an application
   reaches the token solely through the function list that C_GetFunctionList hands out. */
#define EXPORT __attribute__((visibility("default")))
/* Fixed table sizes: a ninth slot line is skipped, new_object fails once all 1024 objects are
   taken, set_attr drops any attribute past the twelfth on an object, C_OpenSession answers
   CKR_SESSION_COUNT beyond 64 sessions, and a search keeps at most 1024 handles. */
#define MAX_SLOTS 8
#define MAX_OBJECTS 1024
#define MAX_ATTRS 12
#define MAX_SESSIONS 64
#define MAX_FOUND 1024

/* The value is a heap block owned by the object: set_attr allocates it (one byte even for an empty
   value, so it is never NULL) and frees the old one on overwrite, and free_object releases it. */
typedef struct Attr {
  CK_ATTRIBUTE_TYPE type;
  unsigned char *value;
  CK_ULONG len;
} Attr;

/* The handle of an object is its index in g_objects plus one, so handle 0 is never valid. `slot`
   is an index into g_slots, not a slot ID. A private key's value lives only in `priv`, never as an
   attribute, so neither C_GetAttributeValue nor a search template can reach it. */
typedef struct Object {
  int used;
  int slot;
  CK_SESSION_HANDLE session; /* 0 for token objects */
  Attr attrs[MAX_ATTRS];
  int nattrs;
  unsigned char priv[64]; /* private keys: the value, little-endian */
} Object;

/* The sizes hold the sscanf limits of load_config plus a terminator: 32 label characters, 16
   serial characters, 63 PIN characters. `logged_in` belongs to the slot, so one login serves every
   session on it. */
typedef struct Slot {
  CK_SLOT_ID id;
  char label[33];
  char serial[17];
  char pin[64];
  int logged_in;
  int uninitialised;
} Slot;

/* `found` is a snapshot taken by C_FindObjectsInit and `pos` is the cursor C_FindObjects advances
   through it; `sign_key` is the handle C_SignInit stored for the single sign operation a session
   can have. */
typedef struct Session {
  int used;
  int slot;
  CK_OBJECT_HANDLE found[MAX_FOUND];
  CK_ULONG nfound, pos;
  int finding;
  CK_MECHANISM_TYPE sign_mech;
  CK_OBJECT_HANDLE sign_key;
  int signing;
} Session;

/* The whole token is process-wide state: C_Finalize, vtoken_fuzz_input and unloading clear it
   through reset_all, and load_config fills it again. */
static int g_initialized;
static Slot g_slots[MAX_SLOTS];
static int g_nslots;
static Object g_objects[MAX_OBJECTS];
static Session g_sessions[MAX_SESSIONS];

/* ---- log and control ---- */

/* The file beside this library with the suffix, or else the one the environment variable names. */
static const char *side_file(const char *suffix, const char *env) {
  /* One buffer per kind of file, so the path returned for ".log" is not overwritten by a later
     lookup of ".control" while a caller still holds it. */
  static char paths[3][4096];
  Dl_info info;
  /* ".conf" gives buffer 0, ".log" buffer 1, and any other suffix (".control") buffer 2. */
  int which = suffix[1] == 'c' && suffix[2] == 'o' && suffix[3] == 'n' && suffix[4] == 'f' ? 0
              : suffix[1] == 'l'                                                           ? 1
                                                                                           : 2;
  /* dladdr on this function's own address yields the path of the loaded library file. The side
     files are used only when <library>.conf exists; in that case a missing .control simply injects
     nothing and log_line creates the .log. */
  if (dladdr((void *)side_file, &info) != 0 && info.dli_fname != NULL) {
    char conf[4096];
    snprintf(conf, sizeof conf, "%s.conf", info.dli_fname);
    FILE *f = fopen(conf, "r");
    if (f != NULL) {
      fclose(f);
      snprintf(paths[which], sizeof paths[which], "%s%s", info.dli_fname, suffix);
      return paths[which];
    }
  }
  /* May be NULL when the variable is unset; every caller then skips its file. */
  return getenv(env);
}

/* Opens, appends one line and closes on every call, so each line is in the file before the call
   returns and a test can read the log between calls. */
static void log_line(const char *fmt, ...) {
  const char *path = side_file(".log", "VTOKEN_LOG");
  if (path == NULL) return;
  FILE *f = fopen(path, "a");
  if (f == NULL) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

/* Stops while room for two more digits and the terminator is left: a 300-byte buffer holds at most
   149 bytes as 298 digits, so longer input is cut short without notice. */
static void hex_text(const unsigned char *p, CK_ULONG n, char *out, size_t room) {
  size_t k = 0;
  for (CK_ULONG i = 0; i < n && k + 3 < room; ++i)
    k += (size_t)snprintf(out + k, room - k, "%02x", p[i]);
  out[k] = 0;
}

/* The injected value for a call, when the control file names it. */
static int injected(const char *name, CK_RV *rv) {
  const char *path = side_file(".control", "VTOKEN_CONTROL");
  if (path == NULL) return 0;
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[256];
  int hit = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    char fn[64];
    unsigned long v;
    /* %li reads decimal, 0x-prefixed hexadecimal or 0-prefixed octal, so "C_Sign 0x30" and "C_Sign
       48" ask for the same value. Lines whose second word is not a number never match. */
    if (sscanf(line, "%63s %li", fn, (long *)&v) == 2 && strcmp(fn, name) == 0) {
      *rv = v;
      hit = 1;
    }
  }
  fclose(f);
  return hit;
}

/* Only the first word of each line is compared, so "wrong-signature" holds when any line begins
   with it. */
static int control_flag(const char *word) {
  const char *path = side_file(".control", "VTOKEN_CONTROL");
  if (path == NULL) return 0;
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[256];
  int hit = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    char w[64];
    if (sscanf(line, "%63s", w) == 1 && strcmp(w, word) == 0) hit = 1;
  }
  fclose(f);
  return hit;
}

/* A forced length for an attribute, from "len <attr> <value> [class]" lines. */
static int forced_len(CK_ATTRIBUTE_TYPE type, CK_ULONG cls, CK_ULONG *len) {
  const char *path = side_file(".control", "VTOKEN_CONTROL");
  if (path == NULL) return 0;
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[256];
  int hit = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    unsigned long a, c;
    long v;
    int fields = sscanf(line, "len %li %li %li", (long *)&a, &v, (long *)&c);
    if (fields >= 2 && a == type && (fields == 2 || c == cls)) {
      *len = (CK_ULONG)v;
      hit = 1;
    }
  }
  fclose(f);
  return hit;
}

/* ---- fuzz mode ---- */

static const unsigned char *g_fuzz;
/* g_fuzz is borrowed from the harness and g_fuzz_pos is how far the calls have read into it. */
static size_t g_fuzz_len, g_fuzz_pos;

/* Sixteen entries, one for each byte from 0xf0 to 0xff. */
static const CK_RV kFuzzFailures[16] = {
    CKR_GENERAL_ERROR,      CKR_FUNCTION_FAILED,          CKR_DEVICE_ERROR,
    CKR_DEVICE_REMOVED,     CKR_SESSION_HANDLE_INVALID,   CKR_OBJECT_HANDLE_INVALID,
    CKR_KEY_HANDLE_INVALID, CKR_ATTRIBUTE_TYPE_INVALID,   CKR_BUFFER_TOO_SMALL,
    CKR_PIN_INCORRECT,      CKR_USER_ALREADY_LOGGED_IN,   CKR_USER_NOT_LOGGED_IN,
    CKR_OPERATION_ACTIVE,   CKR_CRYPTOKI_NOT_INITIALIZED, CKR_MECHANISM_INVALID,
    CKR_ARGUMENTS_BAD};

/* The next byte of the fuzz buffer, or -1 when there is none. */
static int fuzz_byte(void) {
  /* The -1 at the end of the buffer lies below every threshold the callers test, so an exhausted
     buffer means "answer truthfully" everywhere. */
  return g_fuzz != NULL && g_fuzz_pos < g_fuzz_len ? g_fuzz[g_fuzz_pos++] : -1;
}

/* A big-endian number of the next `bytes` bytes (as many as there are). */
static unsigned long fuzz_number(int bytes) {
  /* A short buffer gives fewer bytes: asking for four with only 0x05 left returns 5. */
  unsigned long v = 0;
  for (int i = 0; i < bytes; ++i) {
    int b = fuzz_byte();
    if (b < 0) break;
    v = v << 8 | (unsigned long)b;
  }
  return v;
}

/* The next `len` bytes of the buffer (fewer when it ends first). */
static const unsigned char *fuzz_bytes(size_t *len) {
  /* The result points into the harness's buffer and is not copied; *len is cut to what is left, so
     it may come back as 0. */
  if (g_fuzz == NULL) {
    *len = 0;
    return NULL;
  }
  if (*len > g_fuzz_len - g_fuzz_pos) *len = g_fuzz_len - g_fuzz_pos;
  const unsigned char *p = g_fuzz + g_fuzz_pos;
  g_fuzz_pos += *len;
  return p;
}

/* The byte is used up even when it is below 0xf0 and causes no failure, which keeps the byte order
   of every call fixed. */
static int fuzz_failure(CK_RV *rv) {
  int b = fuzz_byte();
  if (b < 0xf0) return 0;
  *rv = kFuzzFailures[b - 0xf0];
  return 1;
}

/* The control file's answer for a call, else none. */
#define CONTROL(name)                                  \
  do {                                                 \
    CK_RV forced_;                                     \
    if (injected(name, &forced_)) {                    \
      log_line("%s injected -> 0x%lx", name, forced_); \
      return forced_;                                  \
    }                                                  \
  } while (0)

/* The control file's answer for a call, else the fuzz buffer's. */
#define INJECT(name)                                 \
  do {                                               \
    CONTROL(name);                                   \
    CK_RV fuzzed_;                                   \
    if (fuzz_failure(&fuzzed_)) {                    \
      log_line("%s fuzzed -> 0x%lx", name, fuzzed_); \
      return fuzzed_;                                \
    }                                                \
  } while (0)

/* ---- objects ---- */

static Attr *find_attr(Object *o, CK_ATTRIBUTE_TYPE type) {
  /* Linear scan; set_attr never adds a type twice, so the first hit is the only one. */
  for (int i = 0; i < o->nattrs; ++i)
    if (o->attrs[i].type == type) return &o->attrs[i];
  return NULL;
}

/* An existing attribute of this type is replaced in place; a new type on an object that already
   has MAX_ATTRS attributes is dropped and the call does nothing. */
static void set_attr(Object *o, CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG len) {
  Attr *a = find_attr(o, type);
  if (a == NULL) {
    if (o->nattrs == MAX_ATTRS) return;
    a = &o->attrs[o->nattrs++];
    a->type = type;
  } else {
    free(a->value);
  }
  a->value = malloc(len ? len : 1);
  if (len) memcpy(a->value, value, len);
  a->len = len;
}

/* The native CK_ULONG bytes are stored, which is the exact length attr_ulong insists on. */
static void set_ulong(Object *o, CK_ATTRIBUTE_TYPE type, CK_ULONG v) {
  set_attr(o, type, &v, sizeof v);
}
static void set_bool(Object *o, CK_ATTRIBUTE_TYPE type, CK_BBOOL v) { set_attr(o, type, &v, 1); }

/* Falls back to `dflt` also when the stored length is not sizeof(CK_ULONG), for instance after
   C_SetAttributeValue wrote a class of another width. */
static CK_ULONG attr_ulong(Object *o, CK_ATTRIBUTE_TYPE type, CK_ULONG dflt) {
  Attr *a = find_attr(o, type);
  if (a == NULL || a->len != sizeof(CK_ULONG)) return dflt;
  CK_ULONG v;
  memcpy(&v, a->value, sizeof v);
  return v;
}

/* Zeroing clears `used`, so the handle is invalid from then on and the entry is free for
   new_object. */
static void free_object(Object *o) {
  for (int i = 0; i < o->nattrs; ++i) free(o->attrs[i].value);
  memset(o, 0, sizeof *o);
}

/* First free entry wins, so handles of destroyed objects are handed out again. Returns NULL and
   writes no handle when all MAX_OBJECTS entries are in use. */
static Object *new_object(int slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *handle) {
  for (int i = 0; i < MAX_OBJECTS; ++i) {
    if (!g_objects[i].used) {
      memset(&g_objects[i], 0, sizeof g_objects[i]);
      g_objects[i].used = 1;
      g_objects[i].slot = slot;
      g_objects[i].session = session;
      if (handle) *handle = (CK_OBJECT_HANDLE)(i + 1);
      return &g_objects[i];
    }
  }
  return NULL;
}

/* Rejects 0, handles past the table and freed entries alike. */
static Object *object_of(CK_OBJECT_HANDLE h) {
  if (h == 0 || h > MAX_OBJECTS || !g_objects[h - 1].used) return NULL;
  return &g_objects[h - 1];
}

/* Reads two digits at a time and stops at a lone trailing digit, a non-hex pair or a full buffer:
   "0a1" gives one byte. */
static size_t unhex(const char *text, unsigned char *out, size_t room) {
  size_t n = 0;
  while (text[0] && text[1] && n < room) {
    unsigned v;
    if (sscanf(text, "%2x", &v) != 1) break;
    out[n++] = (unsigned char)v;
    text += 2;
  }
  return n;
}

/* The digest parameter set that goes with a key kind (DER). */
static const unsigned char kHash94[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01};
static const unsigned char kHash256[] = {0x06, 0x08, 0x2a, 0x85, 0x03,
                                         0x07, 0x01, 0x01, 0x02, 0x02};
static const unsigned char kHash512[] = {0x06, 0x08, 0x2a, 0x85, 0x03,
                                         0x07, 0x01, 0x01, 0x02, 0x03};

/* Creates a public key object and then a private key object as token objects (session 0) in
   `slot`. Kind 512 gives 64-byte values and CKK_GOSTR3410_512; kinds 2001 and 256 share
   CKK_GOSTR3410 with 32-byte values and differ only in the digest parameters. */
static void add_key_pair(int slot, int kind, const unsigned char *id, size_t idlen,
                         const unsigned char *curve, size_t curvelen, const unsigned char *priv,
                         const unsigned char *pub, const char *label, CK_OBJECT_HANDLE *hpub,
                         CK_OBJECT_HANDLE *hpriv) {
  size_t size = kind == 512 ? 64 : 32;
  CK_KEY_TYPE kt = kind == 512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410;
  const unsigned char *hash = kind == 2001 ? kHash94 : kind == 256 ? kHash256 : kHash512;
  size_t hashlen = kind == 2001 ? sizeof kHash94 : sizeof kHash256;
  for (int which = 0; which < 2; ++which) {
    CK_OBJECT_HANDLE h;
    Object *o = new_object(slot, 0, &h);
    if (o == NULL) return;
    /* Pass 0 makes the public key, pass 1 the private key. */
    set_ulong(o, CKA_CLASS, which ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY);
    set_ulong(o, CKA_KEY_TYPE, kt);
    set_bool(o, CKA_TOKEN, CK_TRUE);
    /* visible() goes by CKA_CLASS, not by this flag, so it only reports what a real token would
       say. */
    set_bool(o, CKA_PRIVATE, which ? CK_TRUE : CK_FALSE);
    if (idlen) set_attr(o, CKA_ID, id, idlen);
    if (label) set_attr(o, CKA_LABEL, label, strlen(label));
    set_attr(o, CKA_GOSTR3410_PARAMS, curve, curvelen);
    set_attr(o, CKA_GOSTR3411_PARAMS, hash, hashlen);
    /* The private value goes to `priv` only; the public value, X then Y, becomes CKA_VALUE of 2 *
       size bytes (64 or 128). */
    if (which) {
      memcpy(o->priv, priv, size);
      set_bool(o, CKA_SIGN, CK_TRUE);
      set_bool(o, CKA_DERIVE, CK_TRUE);
      set_bool(o, CKA_SENSITIVE, CK_TRUE);
      if (hpriv) *hpriv = h;
    } else {
      set_attr(o, CKA_VALUE, pub, 2 * size);
      set_bool(o, CKA_VERIFY, CK_TRUE);
      if (hpub) *hpub = h;
    }
  }
}

/* Objects belong to the slot most recently read, so cert and key lines before the first slot line
   are skipped. Labels are read with %s, so a label ends at its first space. */
static void load_config(void) {
  const char *path = side_file(".conf", "VTOKEN_CONFIG");
  if (path == NULL) return;
  FILE *f = fopen(path, "r");
  if (f == NULL) return;
  char line[4096];
  while (fgets(line, sizeof line, f) != NULL) {
    char w[5][1100];
    char label[256] = "";
    if (strncmp(line, "slot ", 5) == 0) {
      /* Slot lines past MAX_SLOTS are ignored, and so are the objects that follow them only if no
         slot was read before. */
      if (g_nslots == MAX_SLOTS) continue;
      Slot *s = &g_slots[g_nslots];
      unsigned long id;
      char state[32] = "";
      /* The slot ID goes through %li and may be hexadecimal; the fifth word is optional. */
      int fields = sscanf(line, "slot %li %32s %16s %63s %31s", (long *)&id, s->label, s->serial,
                          s->pin, state);
      /* A line with fewer than four fields is not counted; the next slot line reuses the same
         entry. */
      if (fields >= 4) {
        s->id = id;
        /* Without a fifth word `state` stays empty and the slot is an initialised token. */
        s->uninitialised = strcmp(state, "uninitialised") == 0;
        ++g_nslots;
      }
    } else if (strncmp(line, "cert ", 5) == 0 && g_nslots > 0) {
      if (sscanf(line, "cert %1099s %1099s %255s", w[0], w[1], label) < 2) continue;
      FILE *c = fopen(w[1], "rb");
      if (c == NULL) continue;
      unsigned char der[8192];
      /* At most 8192 bytes of the DER file are read; an empty file gives an empty CKA_VALUE. */
      size_t n = fread(der, 1, sizeof der, c);
      fclose(c);
      unsigned char id[64];
      size_t idlen = unhex(w[0], id, sizeof id);
      Object *o = new_object(g_nslots - 1, 0, NULL);
      if (o == NULL) continue;
      set_ulong(o, CKA_CLASS, CKO_CERTIFICATE);
      set_ulong(o, CKA_CERTIFICATE_TYPE, CKC_X_509);
      set_bool(o, CKA_TOKEN, CK_TRUE);
      /* Unlike add_key_pair, a certificate always gets CKA_ID, empty when the id text holds no
         whole byte. */
      set_attr(o, CKA_ID, id, idlen);
      set_attr(o, CKA_VALUE, der, n);
      if (label[0]) set_attr(o, CKA_LABEL, label, strlen(label));
    } else if (strncmp(line, "key ", 4) == 0 && g_nslots > 0) {
      int kind;
      /* Kind, id, curve, private and public value are required; the label is optional. */
      if (sscanf(line, "key %d %1099s %1099s %1099s %1099s %255s", &kind, w[0], w[1], w[2], w[3],
                 label) < 5)
        continue;
      /* Buffers hold the largest values: a 32-byte curve identifier, a 64-byte private value and a
         128-byte public point. */
      unsigned char id[64], curve[32], priv[64], pub[128];
      size_t idlen = unhex(w[0], id, sizeof id);
      size_t curvelen = unhex(w[1], curve, sizeof curve);
      unhex(w[2], priv, sizeof priv);
      unhex(w[3], pub, sizeof pub);
      add_key_pair(g_nslots - 1, kind, id, idlen, curve, curvelen, priv, pub,
                   label[0] ? label : NULL, NULL, NULL);
    }
  }
  fclose(f);
}

/* Clears objects, sessions and slots but leaves g_initialized and the fuzz buffer as they are;
   callers that want a usable token afterwards run load_config. */
static void reset_all(void) {
  for (int i = 0; i < MAX_OBJECTS; ++i)
    if (g_objects[i].used) free_object(&g_objects[i]);
  memset(g_sessions, 0, sizeof g_sessions);
  memset(g_slots, 0, sizeof g_slots);
  g_nslots = 0;
}

/* Whatever an application left initialised goes when the library is unloaded. */
__attribute__((destructor)) static void unload(void) { reset_all(); }

/* Sessions and objects keep the index this returns, not the slot ID. */
static int slot_index(CK_SLOT_ID id) {
  for (int i = 0; i < g_nslots; ++i)
    if (g_slots[i].id == id) return i;
  return -1;
}

/* Session handles are the table index plus one, so 0 is never valid. */
static Session *session_of(CK_SESSION_HANDLE h) {
  if (h == 0 || h > MAX_SESSIONS || !g_sessions[h - 1].used) return NULL;
  return &g_sessions[h - 1];
}

/* Private keys show only while the slot is logged in; session objects of other sessions on the
   same slot stay visible, since the owning session is not compared. */
static int visible(Session *s, Object *o) {
  if (o->slot != s->slot) return 0;
  if (attr_ulong(o, CKA_CLASS, 0) == CKO_PRIVATE_KEY && !g_slots[s->slot].logged_in) return 0;
  return 1;
}

/* The handle must be valid; both callers make sure of it. Session objects such as derived keys go
   with the session, and the slot's login lasts until no session on it is left. */
static void close_session(CK_SESSION_HANDLE h) {
  Session *s = session_of(h);
  int slot = s->slot;
  for (int i = 0; i < MAX_OBJECTS; ++i)
    if (g_objects[i].used && g_objects[i].session == h) free_object(&g_objects[i]);
  memset(s, 0, sizeof *s);
  for (int i = 0; i < MAX_SESSIONS; ++i)
    if (g_sessions[i].used && g_sessions[i].slot == slot) return;
  g_slots[slot].logged_in = 0; /* the login state ends with the last session */
}

/* The random-number callback of the crypto core: 0 only when getrandom filled all `len` bytes,
   else -1. */
static int rnd(unsigned char *buf, uint32_t len) {
  return getrandom(buf, len, 0) == (ssize_t)len ? 0 : -1;
}

/* ---- the functions ---- */

#define CHECK_INIT()                                         \
  do {                                                       \
    if (!g_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED; \
  } while (0)

/* Uses injected() directly rather than CONTROL, so no fuzz byte is taken and the wrapper does the
   logging. `args` is never read. */
static CK_RV C_Initialize_(CK_VOID_PTR args) {
  CK_RV forced;
  if (injected("C_Initialize", &forced)) {
    /* An injected CKR_CRYPTOKI_ALREADY_INITIALIZED still loads the description, so the token works
       as if another user of the library had initialised it. */
    if (forced == CKR_CRYPTOKI_ALREADY_INITIALIZED && !g_initialized) {
      load_config();
      g_initialized = 1;
    }
    return forced;
  }
  if (g_initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  load_config();
  g_initialized = 1;
  return CKR_OK;
}

/* Only the control file can force an answer here, so this call takes no fuzz byte. After reset_all
   the next C_Initialize reads the description again, which brings back destroyed and changed
   objects. */
static CK_RV C_Finalize_(CK_VOID_PTR reserved) {
  CONTROL("C_Finalize");
  CHECK_INIT();
  if (reserved != NULL) return CKR_ARGUMENTS_BAD;
  reset_all();
  g_initialized = 0;
  return CKR_OK;
}

/* Blank-filling pads the text fields as PKCS#11 wants; numeric fields not set below, such as
   libraryVersion, are left at 0x20 bytes, so the library version reads 32.32. */
static CK_RV C_GetInfo_(CK_INFO_PTR info) {
  CHECK_INIT();
  memset(info, ' ', sizeof *info);
  info->cryptokiVersion.major = 2;
  info->cryptokiVersion.minor = 40;
  info->flags = 0;
  return CKR_OK;
}

/* `present` is not read: every slot is listed, uninitialised ones too. INJECT comes before
   CHECK_INIT throughout, so an injected answer is given even before C_Initialize. */
static CK_RV C_GetSlotList_(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  INJECT("C_GetSlotList");
  CHECK_INIT();
  if (count == NULL) return CKR_ARGUMENTS_BAD;
  /* The second fuzz byte of this call: with two slots, no list and 0x83 the count comes back as 5. */
  int more = fuzz_byte();
  CK_ULONG extra = more >= 0x80 ? (CK_ULONG)(more - 0x80) : 0;
  if (list == NULL) {
    *count = (CK_ULONG)g_nslots + extra;
    return CKR_OK;
  }
  /* The size check uses the true count, without the fuzzed extra. */
  if (*count < (CK_ULONG)g_nslots) {
    *count = (CK_ULONG)g_nslots;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (int i = 0; i < g_nslots; ++i) list[i] = g_slots[i].id;
  *count = (CK_ULONG)g_nslots + extra;
  return CKR_OK;
}

/* Neither control file nor fuzz buffer is consulted. The blank fill leaves the version fields at
   0x20 bytes as in C_GetInfo_. */
static CK_RV C_GetSlotInfo_(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  CHECK_INIT();
  if (slot_index(id) < 0) return CKR_SLOT_ID_INVALID;
  memset(info, ' ', sizeof *info);
  info->flags = CKF_TOKEN_PRESENT;
  return CKR_OK;
}

/* Zeroing first leaves the counters and versions at 0; the text fields are blank-padded without a
   terminator, and the label and serial fit because load_config caps them at 32 and 16 characters. */
static CK_RV C_GetTokenInfo_(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  INJECT("C_GetTokenInfo");
  CHECK_INIT();
  int i = slot_index(id);
  if (i < 0) return CKR_SLOT_ID_INVALID;
  memset(info, 0, sizeof *info);
  memset(info->label, ' ', sizeof info->label);
  memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
  memset(info->model, ' ', sizeof info->model);
  memset(info->serialNumber, ' ', sizeof info->serialNumber);
  memcpy(info->label, g_slots[i].label, strlen(g_slots[i].label));
  memcpy(info->serialNumber, g_slots[i].serial, strlen(g_slots[i].serial));
  memcpy(info->manufacturerID, "Vorn test token", 15);
  /* From byte 0x80 on, the next 32 bytes replace the label and the next 16 the serial number; when
     the buffer ends early only what is left is copied over the blank-padded values. */
  if (fuzz_byte() >= 0x80) {
    size_t n = sizeof info->label;
    const unsigned char *p = fuzz_bytes(&n);
    if (n) memcpy(info->label, p, n);
    n = sizeof info->serialNumber;
    p = fuzz_bytes(&n);
    if (n) memcpy(info->serialNumber, p, n);
  }
  /* An uninitialised slot lacks CKF_TOKEN_INITIALIZED and CKF_USER_PIN_INITIALIZED, which lets
     callers tell the spare slot apart. */
  info->flags = g_slots[i].uninitialised ? CKF_RNG | CKF_LOGIN_REQUIRED
                                         : CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
                                               CKF_TOKEN_INITIALIZED;
  /* 63 matches the longest PIN load_config stores in Slot.pin. */
  info->ulMaxPinLen = 63;
  info->ulMinPinLen = 1;
  return CKR_OK;
}

/* `app` and `notify` are not read, and CKF_RW_SESSION makes no difference; a session is a free
   entry bound to the slot index. */
static CK_RV C_OpenSession_(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                            CK_SESSION_HANDLE_PTR out) {
  INJECT("C_OpenSession");
  CHECK_INIT();
  int i = slot_index(id);
  if (i < 0) return CKR_SLOT_ID_INVALID;
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  /* The spare slot is listed but refuses sessions, as the description line promises. */
  if (g_slots[i].uninitialised) return CKR_TOKEN_NOT_RECOGNIZED;
  for (int k = 0; k < MAX_SESSIONS; ++k) {
    if (!g_sessions[k].used) {
      memset(&g_sessions[k], 0, sizeof g_sessions[k]);
      g_sessions[k].used = 1;
      g_sessions[k].slot = i;
      *out = (CK_SESSION_HANDLE)(k + 1);
      return CKR_OK;
    }
  }
  return CKR_SESSION_COUNT;
}

/* Only the control file can force an answer, so no fuzz byte is taken. */
static CK_RV C_CloseSession_(CK_SESSION_HANDLE h) {
  CONTROL("C_CloseSession");
  CHECK_INIT();
  if (session_of(h) == NULL) return CKR_SESSION_HANDLE_INVALID;
  close_session(h);
  return CKR_OK;
}

/* Closes each session of the slot in turn through close_session, so the slot's login ends with the
   last one. */
static CK_RV C_CloseAllSessions_(CK_SLOT_ID id) {
  CHECK_INIT();
  int i = slot_index(id);
  if (i < 0) return CKR_SLOT_ID_INVALID;
  for (int k = 0; k < MAX_SESSIONS; ++k)
    if (g_sessions[k].used && g_sessions[k].slot == i) close_session((CK_SESSION_HANDLE)(k + 1));
  return CKR_OK;
}

/* Only CKU_USER is accepted, and the PIN must match in length and every byte. */
static CK_RV C_Login_(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
  INJECT("C_Login");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
  Slot *slot = &g_slots[s->slot];
  /* As many tokens do: once logged in, the PIN of a further login is not looked at. */
  if (slot->logged_in) return CKR_USER_ALREADY_LOGGED_IN;
  if (pin == NULL || len != strlen(slot->pin) || memcmp(pin, slot->pin, len) != 0)
    return CKR_PIN_INCORRECT;
  slot->logged_in = 1;
  return CKR_OK;
}

/* Logging out hides the slot's private keys from every session at once; C_Sign looks its key up
   without visible(), so a sign operation begun before stays usable. */
static CK_RV C_Logout_(CK_SESSION_HANDLE h) {
  INJECT("C_Logout");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (!g_slots[s->slot].logged_in) return CKR_USER_NOT_LOGGED_IN;
  g_slots[s->slot].logged_in = 0;
  return CKR_OK;
}

/* Token objects from the description can be destroyed as well; they come back only when the
   description is loaded again. */
static CK_RV C_DestroyObject_(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj) {
  INJECT("C_DestroyObject");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  Object *o = object_of(obj);
  if (o == NULL || !visible(s, o)) return CKR_OBJECT_HANDLE_INVALID;
  free_object(o);
  return CKR_OK;
}

/* Every attribute of the template is handled and `rv` keeps the last error, so one bad attribute
   does not stop the others. Per attribute a "len" control line is tried first, then one fuzz byte
   decides. */
static CK_RV C_GetAttributeValue_(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_PTR t,
                                  CK_ULONG n) {
  INJECT("C_GetAttributeValue");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  Object *o = object_of(obj);
  if (o == NULL || !visible(s, o)) return CKR_OBJECT_HANDLE_INVALID;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_ULONG forced;
    /* A forced length takes no fuzz byte for that attribute and leaves the caller's buffer
       untouched; objects without CKA_CLASS read as class ~0 here. */
    if (forced_len(t[i].type, attr_ulong(o, CKA_CLASS, ~0UL), &forced)) {
      t[i].ulValueLen = forced;
      continue;
    }
    Attr *a = find_attr(o, t[i].type);
    Attr own = {t[i].type, NULL, 0};
    int fuzzed = fuzz_byte();
    /* 0xc0 and above: the attribute is unavailable, odd bytes as sensitive, even ones as an
       invalid type. */
    if (fuzzed >= 0xc0) {
      t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = (fuzzed & 1) ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
      continue;
    }
    /* 0x80 to 0xbf: the true value is copied as far as the caller's buffer goes, then the next
       four bytes become the reported length; 0x80 00 00 01 00 reports 256, and ff ff ff ff reports
       CK_UNAVAILABLE_INFORMATION. */
    if (fuzzed >= 0x80) {
      unsigned long len = fuzz_number(4);
      if (t[i].pValue != NULL && a != NULL)
        memcpy(t[i].pValue, a->value, a->len < t[i].ulValueLen ? a->len : t[i].ulValueLen);
      t[i].ulValueLen = len == 0xffffffffUL ? CK_UNAVAILABLE_INFORMATION : (CK_ULONG)len;
      continue;
    }
    /* 0x40 to 0x7f: a two-byte length and then that many bytes replace the value, so 0x40 00 03 aa
       bb cc gives the three bytes aabbcc; the normal size checks below still apply to it. */
    if (fuzzed >= 0x40) {
      size_t len = (size_t)fuzz_number(2);
      own.value = (unsigned char *)fuzz_bytes(&len);
      own.len = (CK_ULONG)len;
      a = &own;
    }
    /* Below 0x40, or with no buffer, the true attribute is used. */
    if (a == NULL) {
      t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (t[i].pValue == NULL) {
      t[i].ulValueLen = a->len;
    } else if (t[i].ulValueLen < a->len) {
      t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      if (a->len) memcpy(t[i].pValue, a->value, a->len);
      t[i].ulValueLen = a->len;
    }
  }
  return rv;
}

/* Any attribute may be written, CKA_CLASS included, which changes what visible() and C_SignInit_
   make of the object. */
static CK_RV C_SetAttributeValue_(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_PTR t,
                                  CK_ULONG n) {
  INJECT("C_SetAttributeValue");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  Object *o = object_of(obj);
  if (o == NULL || !visible(s, o)) return CKR_OBJECT_HANDLE_INVALID;
  for (CK_ULONG i = 0; i < n; ++i) set_attr(o, t[i].type, t[i].pValue, t[i].ulValueLen);
  return CKR_OK;
}

/* Each template attribute must be present with equal length and equal bytes; an empty template
   matches every object. */
static int matches(Object *o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i) {
    Attr *a = find_attr(o, t[i].type);
    if (a == NULL || a->len != t[i].ulValueLen || memcmp(a->value, t[i].pValue, a->len) != 0)
      return 0;
  }
  return 1;
}

/* The matching handles are fixed here, so objects created later are not found and objects
   destroyed meanwhile come back as stale handles. */
static CK_RV C_FindObjectsInit_(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  INJECT("C_FindObjectsInit");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (s->finding) return CKR_OPERATION_ACTIVE;
  s->nfound = s->pos = 0;
  for (int i = 0; i < MAX_OBJECTS && s->nfound < MAX_FOUND; ++i) {
    Object *o = &g_objects[i];
    if (o->used && visible(s, o) && matches(o, t, n))
      s->found[s->nfound++] = (CK_OBJECT_HANDLE)(i + 1);
  }
  s->finding = 1;
  return CKR_OK;
}

/* The fuzzed extra is reported but never written: three handles returned with byte 0x82 report a
   count of 5. */
static CK_RV C_FindObjects_(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max,
                            CK_ULONG_PTR count) {
  INJECT("C_FindObjects");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
  CK_ULONG k = 0;
  while (k < max && s->pos < s->nfound) out[k++] = s->found[s->pos++];
  int more = fuzz_byte();
  *count = k + (more >= 0x80 ? (CK_ULONG)(more - 0x80) : 0);
  return CKR_OK;
}

static CK_RV C_FindObjectsFinal_(CK_SESSION_HANDLE h) {
  INJECT("C_FindObjectsFinal");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
  s->finding = 0;
  return CKR_OK;
}

/* Only CKK_GOSTR3410_512 keys are 64 bytes; every other key type, or none, counts as 32. */
static int key_size(Object *o) {
  return attr_ulong(o, CKA_KEY_TYPE, 0) == CKK_GOSTR3410_512 ? 64 : 32;
}

/* The mechanism must fit the key size: CKM_GOSTR3410_512 for 64-byte keys, CKM_GOSTR3410 for
   32-byte keys of either 2001 or 2012. Mechanism parameters are not read. */
static CK_RV C_SignInit_(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
  INJECT("C_SignInit");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (s->signing) return CKR_OPERATION_ACTIVE;
  Object *o = object_of(key);
  if (o == NULL || !visible(s, o) || attr_ulong(o, CKA_CLASS, 0) != CKO_PRIVATE_KEY)
    return CKR_KEY_HANDLE_INVALID;
  CK_MECHANISM_TYPE want = key_size(o) == 64 ? CKM_GOSTR3410_512 : CKM_GOSTR3410;
  if (m == NULL || m->mechanism != want) return CKR_MECHANISM_INVALID;
  s->signing = 1;
  s->sign_mech = m->mechanism;
  s->sign_key = key;
  return CKR_OK;
}

/* `digest` must be `size` bytes, which C_Sign_ checks first, and `sig` receives 2 * size bytes. A
   256-bit curve not found among the 2012 parameters is looked up among the 2001 ones and then
   signed by the same routines. The scalar is wiped on every path. */
static CK_RV sign_with(Object *o, const unsigned char *digest, unsigned char *sig) {
  Attr *curve = find_attr(o, CKA_GOSTR3410_PARAMS);
  if (curve == NULL) return CKR_GENERAL_ERROR;
  int32_t rc;
  if (key_size(o) == 64) {
    const DeccPar *par = NULL;
    MpNumber d[DEC_DIGITS], e[DEC_DIGITS];
    DepPoint point;
    rc = GOSTR3410_2012_512_FindParByDerOid(curve->value, (uint32_t)curve->len, &par);
    if (rc == 0) rc = GOSTR3410_2012_512_LoadPrivateKeyValue(o->priv, d);
    if (rc == 0) rc = GOSTR3410_2012_512_LoadDigestValue(digest, e);
    if (rc == 0) rc = GOSTR3410_2012_512_Sign(par, e, rnd, d, &point);
    if (rc == 0) rc = GOSTR3410_2012_512_UnloadSignatureValue(&point, sig);
    memset(d, 0, sizeof d);
  } else {
    const EccPar *par = NULL;
    MpNumber d[EC_DIGITS], e[EC_DIGITS];
    EpPoint point;
    rc = GOSTR3410_2012_256_FindParByDerOid(curve->value, (uint32_t)curve->len, &par);
    if (rc != 0) rc = GOSTR3410_2001_FindParByDerOid(curve->value, (uint32_t)curve->len, &par);
    if (rc == 0) rc = GOSTR3410_2012_256_LoadPrivateKeyValue(o->priv, d);
    if (rc == 0) rc = GOSTR3410_2012_256_LoadDigestValue(digest, e);
    if (rc == 0) rc = GOSTR3410_2012_256_Sign(par, e, rnd, d, &point);
    if (rc == 0) rc = GOSTR3410_2012_256_UnloadSignatureValue(&point, sig);
    memset(d, 0, sizeof d);
  }
  return rc == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

/* Length queries and too-small buffers leave the operation active, as PKCS#11 wants; from the
   length check of the data on, the operation is over whatever the result. */
static CK_RV C_Sign_(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig,
                     CK_ULONG_PTR siglen) {
  INJECT("C_Sign");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (!s->signing) return CKR_OPERATION_NOT_INITIALIZED;
  Object *o = object_of(s->sign_key);
  if (o == NULL) {
    s->signing = 0;
    return CKR_KEY_HANDLE_INVALID;
  }
  CK_ULONG size = (CK_ULONG)key_size(o);
  /* The fuzz byte, taken after INJECT's, also overrides the length a query reports. */
  int told = fuzz_byte();
  if (sig == NULL) {
    *siglen = told >= 0x80 ? (CK_ULONG)(told - 0x80) : 2 * size;
    return CKR_OK;
  }
  if (*siglen < 2 * size) {
    *siglen = 2 * size;
    return CKR_BUFFER_TOO_SMALL;
  }
  s->signing = 0;
  /* Only a digest of exactly the key size is signed: 32 bytes for 256-bit keys, 64 for 512-bit
     keys. */
  if (len != size) return CKR_DATA_LEN_RANGE;
  CK_RV rv = sign_with(o, data, sig);
  *siglen = 2 * size;
  /* The signature is written in full; only the reported length is one short, 63 instead of 64 for
     a 256-bit key. A fuzzed length set next wins over it. */
  if (rv == CKR_OK && control_flag("wrong-signature")) *siglen = 2 * size - 1;
  if (rv == CKR_OK && told >= 0x80) *siglen = (CK_ULONG)(told - 0x80);
  return rv;
}

/* The 256-bit mechanism also serves 2001 curves through the fallback lookup, but the new keys get
   the 2012 256-bit digest parameters, so C_DeriveKey_ never treats them as 2001 keys. The last
   CKA_GOSTR3410_PARAMS of the public template chooses the curve. */
static CK_RV C_GenerateKeyPair_(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pubt,
                                CK_ULONG npub, CK_ATTRIBUTE_PTR privt, CK_ULONG npriv,
                                CK_OBJECT_HANDLE_PTR hpub, CK_OBJECT_HANDLE_PTR hpriv) {
  INJECT("C_GenerateKeyPair");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (m == NULL) return CKR_ARGUMENTS_BAD;
  int kind;
  if (m->mechanism == CKM_GOSTR3410_KEY_PAIR_GEN)
    kind = 256;
  else if (m->mechanism == CKM_GOSTR3410_512_KEY_PAIR_GEN)
    kind = 512;
  else
    return CKR_MECHANISM_INVALID;
  const unsigned char *curve = NULL;
  CK_ULONG curvelen = 0;
  for (CK_ULONG i = 0; i < npub; ++i)
    if (pubt[i].type == CKA_GOSTR3410_PARAMS) {
      curve = pubt[i].pValue;
      curvelen = pubt[i].ulValueLen;
    }
  if (curve == NULL) return CKR_TEMPLATE_INCOMPLETE;
  unsigned char priv[64], pub[128];
  int32_t rc;
  if (kind == 512) {
    const DeccPar *par = NULL;
    MpNumber d[DEC_DIGITS];
    DepPoint q;
    rc = GOSTR3410_2012_512_FindParByDerOid(curve, (uint32_t)curvelen, &par);
    if (rc == 0) rc = GOSTR3410_2012_512_GenerateKeyPair(par, rnd, d, &q);
    if (rc == 0) rc = GOSTR3410_2012_512_UnloadPrivateKeyValue(d, priv);
    if (rc == 0) rc = GOSTR3410_2012_512_UnloadPublicKeyValue(&q, pub);
  } else {
    const EccPar *par = NULL;
    MpNumber d[EC_DIGITS];
    EpPoint q;
    rc = GOSTR3410_2012_256_FindParByDerOid(curve, (uint32_t)curvelen, &par);
    if (rc != 0) rc = GOSTR3410_2001_FindParByDerOid(curve, (uint32_t)curvelen, &par);
    if (rc == 0) rc = GOSTR3410_2012_256_GenerateKeyPair(par, rnd, d, &q);
    if (rc == 0) rc = GOSTR3410_2012_256_UnloadPrivateKeyValue(d, priv);
    if (rc == 0) rc = GOSTR3410_2012_256_UnloadPublicKeyValue(&q, pub);
  }
  /* Return codes -1 and -2 of the core become CKR_DOMAIN_PARAMS_INVALID; any other failure
     CKR_FUNCTION_FAILED. */
  if (rc != 0) return rc == -2 || rc == -1 ? CKR_DOMAIN_PARAMS_INVALID : CKR_FUNCTION_FAILED;
  /* The pair are token objects in the session's slot, so they outlive the session; they get no
     CKA_ID or label unless the templates supply them. */
  add_key_pair(s->slot, kind, NULL, 0, curve, curvelen, priv, pub, NULL, hpub, hpriv);
  /* The object keeps its own copy in `priv`; the stack copy is wiped. */
  memset(priv, 0, sizeof priv);
  /* The caller's attributes go onto the new objects as given. */
  Object *po = object_of(*hpub), *ko = object_of(*hpriv);
  /* Template attributes are applied after the defaults and so override them, CKA_TOKEN included;
     CKA_PRIVATE of the private template is skipped, so the private key keeps CK_TRUE. */
  for (CK_ULONG i = 0; i < npub; ++i)
    set_attr(po, pubt[i].type, pubt[i].pValue, pubt[i].ulValueLen);
  for (CK_ULONG i = 0; i < npriv; ++i)
    if (privt[i].type != CKA_PRIVATE)
      set_attr(ko, privt[i].type, privt[i].pValue, privt[i].ulValueLen);
  return CKR_OK;
}

/* Little-endian 32-bit read used for the flat parameter block of CKM_GOSTR3410_12_DERIVE. */
static uint32_t le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* VKO of the base key with the public data and the UKM into a session secret key. */
static CK_RV C_DeriveKey_(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE base,
                          CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
  INJECT("C_DeriveKey");
  CHECK_INIT();
  Session *s = session_of(h);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  Object *o = object_of(base);
  if (o == NULL || !visible(s, o) || attr_ulong(o, CKA_CLASS, 0) != CKO_PRIVATE_KEY)
    return CKR_KEY_HANDLE_INVALID;
  if (m == NULL || out == NULL) return CKR_ARGUMENTS_BAD;
  const unsigned char *pub = NULL, *ukm = NULL;
  CK_ULONG pub_len = 0, ukm_len = 0;
  /* The structure form: its length must be that of CK_GOSTR3410_DERIVE_PARAMS and only CKD_NULL is
     accepted. */
  if (m->mechanism == CKM_GOSTR3410_DERIVE) {
    if (m->ulParameterLen != sizeof(CK_GOSTR3410_DERIVE_PARAMS) || m->pParameter == NULL)
      return CKR_MECHANISM_PARAM_INVALID;
    const CK_GOSTR3410_DERIVE_PARAMS *p = m->pParameter;
    if (p->kdf != CKD_NULL) return CKR_MECHANISM_PARAM_INVALID;
    pub = p->pPublicData;
    pub_len = p->ulPublicDataLen;
    ukm = p->pUKM;
    ukm_len = p->ulUKMLen;
  } else if (m->mechanism == CKM_GOSTR3410_12_DERIVE) {
    /* The flat form: a 4-byte word that must be 1, a 4-byte public length, the public data, a
       4-byte UKM length and the UKM, all little-endian. With a 64-byte public key and an 8-byte
       UKM the block is 12 + 64 + 8 = 84 bytes. */
    const unsigned char *b = m->pParameter;
    CK_ULONG len = m->ulParameterLen;
    if (b == NULL || len < 12 || le32(b) != 1) return CKR_MECHANISM_PARAM_INVALID;
    pub_len = le32(b + 4);
    /* Keeps the UKM length word, read at 8 + pub_len, within the block before it is read. */
    if (pub_len > len - 12) return CKR_MECHANISM_PARAM_INVALID;
    pub = b + 8;
    ukm_len = le32(b + 8 + pub_len);
    if (12 + pub_len + ukm_len != len) return CKR_MECHANISM_PARAM_INVALID;
    ukm = b + 12 + pub_len;
  } else {
    return CKR_MECHANISM_INVALID;
  }
  const int size = key_size(o);
  /* The peer point must be 2 * size bytes, 64 or 128, and the UKM may not be empty. */
  if (pub == NULL || pub_len != (CK_ULONG)(2 * size) || ukm == NULL || ukm_len == 0)
    return CKR_MECHANISM_PARAM_INVALID;
  Attr *curve = find_attr(o, CKA_GOSTR3410_PARAMS);
  Attr *hash = find_attr(o, CKA_GOSTR3411_PARAMS);
  if (curve == NULL || hash == NULL) return CKR_GENERAL_ERROR;
  unsigned char kek[32];
  int32_t rc;
  /* 512-bit keys use the 2012 agreement that yields a 256-bit key. */
  if (size == 64) {
    const DeccPar *par = NULL;
    MpNumber d[DEC_DIGITS];
    DepPoint q;
    rc = GOSTR3410_2012_512_FindParByDerOid(curve->value, (uint32_t)curve->len, &par);
    if (rc == 0) rc = GOSTR3410_2012_512_LoadPrivateKeyValue(o->priv, d);
    if (rc == 0) rc = GOSTR3410_2012_512_LoadPublicKeyValue(pub, &q);
    if (rc == 0) rc = GOSTR3410_2012_512_VKO_256(par, ukm, (uint32_t)ukm_len, d, &q, kek);
    memset(d, 0, sizeof d);
  } else {
    const EccPar *par = NULL;
    MpNumber d[EC_DIGITS];
    EpPoint q;
    /* A key counts as 2001 only when its digest parameters equal kHash94, which holds for keys of
       kind 2001 in the description. */
    int is2001 = hash->len == sizeof kHash94 && memcmp(hash->value, kHash94, sizeof kHash94) == 0;
    rc = GOSTR3410_2012_256_FindParByDerOid(curve->value, (uint32_t)curve->len, &par);
    if (rc != 0) rc = GOSTR3410_2001_FindParByDerOid(curve->value, (uint32_t)curve->len, &par);
    if (rc == 0) rc = GOSTR3410_2012_256_LoadPrivateKeyValue(o->priv, d);
    if (rc == 0) rc = GOSTR3410_2012_256_LoadPublicKeyValue(pub, &q);
    if (rc == 0 && is2001) {
      const GOSTR3411_94_PAR *hp = NULL;
      rc = GOSTR3411_94_FindParByDerOid(kHash94, sizeof kHash94, &hp);
      if (rc == 0) rc = GOSTR3410_2001_VKO(par, hp, ukm, (uint32_t)ukm_len, d, &q, kek);
    } else if (rc == 0) {
      rc = GOSTR3410_2012_256_VKO_256(par, ukm, (uint32_t)ukm_len, d, &q, kek);
    }
    memset(d, 0, sizeof d);
  }
  if (rc != 0) return CKR_FUNCTION_FAILED;
  /* A session object of session h: it is freed when that session closes. */
  Object *k = new_object(s->slot, h, out);
  if (k == NULL) return CKR_DEVICE_MEMORY;
  /* CKA_VALUE is set after the template, so the template cannot replace the 32-byte result; no
     CKA_CLASS is added, so without one in the template the key reads as class 0 to attr_ulong
     callers. */
  for (CK_ULONG i = 0; i < n; ++i) set_attr(k, t[i].type, t[i].pValue, t[i].ulValueLen);
  set_attr(k, CKA_VALUE, kek, sizeof kek);
  memset(kek, 0, sizeof kek);
  return CKR_OK;
}

/* Every entry of the function list not implemented here points to this. */
static CK_RV not_supported(void) { return CKR_FUNCTION_NOT_SUPPORTED; }

/* ---- logging wrappers ---- */

static CK_RV W_Initialize(CK_VOID_PTR a) {
  /* The wrappers log after the call, with the result it returned. */
  CK_RV rv = C_Initialize_(a);
  log_line("C_Initialize args=%p -> 0x%lx", a, rv);
  return rv;
}
static CK_RV W_Finalize(CK_VOID_PTR a) {
  CK_RV rv = C_Finalize_(a);
  log_line("C_Finalize -> 0x%lx", rv);
  return rv;
}
static CK_RV W_GetInfo(CK_INFO_PTR i) {
  CK_RV rv = C_GetInfo_(i);
  log_line("C_GetInfo -> 0x%lx", rv);
  return rv;
}
static CK_RV W_GetSlotList(CK_BBOOL p, CK_SLOT_ID_PTR l, CK_ULONG_PTR c) {
  /* *c is read before the call overwrites it, so the log shows both the room given and the count
     returned. */
  CK_ULONG room = c ? *c : 0;
  CK_RV rv = C_GetSlotList_(p, l, c);
  log_line("C_GetSlotList present=%u list=%s room=%lu count=%lu -> 0x%lx", p, l ? "yes" : "null",
           room, c ? *c : 0, rv);
  return rv;
}
static CK_RV W_GetSlotInfo(CK_SLOT_ID s, CK_SLOT_INFO_PTR i) {
  CK_RV rv = C_GetSlotInfo_(s, i);
  log_line("C_GetSlotInfo slot=%lu -> 0x%lx", s, rv);
  return rv;
}
static CK_RV W_GetTokenInfo(CK_SLOT_ID s, CK_TOKEN_INFO_PTR i) {
  CK_RV rv = C_GetTokenInfo_(s, i);
  log_line("C_GetTokenInfo slot=%lu -> 0x%lx", s, rv);
  return rv;
}
static CK_RV W_OpenSession(CK_SLOT_ID s, CK_FLAGS f, CK_VOID_PTR a, CK_NOTIFY n,
                           CK_SESSION_HANDLE_PTR h) {
  CK_RV rv = C_OpenSession_(s, f, a, n, h);
  /* The session handle is logged only on success, when *h has been written. */
  log_line("C_OpenSession slot=%lu flags=0x%lx session=%lu -> 0x%lx", s, f, rv == CKR_OK ? *h : 0,
           rv);
  return rv;
}
static CK_RV W_CloseSession(CK_SESSION_HANDLE h) {
  CK_RV rv = C_CloseSession_(h);
  log_line("C_CloseSession session=%lu -> 0x%lx", h, rv);
  return rv;
}
static CK_RV W_CloseAllSessions(CK_SLOT_ID s) {
  CK_RV rv = C_CloseAllSessions_(s);
  log_line("C_CloseAllSessions slot=%lu -> 0x%lx", s, rv);
  return rv;
}
static CK_RV W_Login(CK_SESSION_HANDLE h, CK_USER_TYPE u, CK_UTF8CHAR_PTR p, CK_ULONG l) {
  CK_RV rv = C_Login_(h, u, p, l);
  /* Only the length of the PIN reaches the log. */
  log_line("C_Login session=%lu user=%lu pin_len=%lu -> 0x%lx", h, u, l, rv);
  return rv;
}
static CK_RV W_Logout(CK_SESSION_HANDLE h) {
  CK_RV rv = C_Logout_(h);
  log_line("C_Logout session=%lu -> 0x%lx", h, rv);
  return rv;
}
static CK_RV W_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
  CK_RV rv = C_DestroyObject_(h, o);
  log_line("C_DestroyObject session=%lu object=%lu -> 0x%lx", h, o, rv);
  return rv;
}
/* rooms (may be null): the callers' buffer sizes, which bound what is shown. */
static void attrs_text_bounded(CK_ATTRIBUTE_PTR t, CK_ULONG n, const CK_ULONG *rooms, char *out,
                               size_t room) {
  /* Each attribute shows as type:hex/length, with at most 128 value bytes; for the first 16
     attributes the caller's room bounds the bytes read, since a fuzzed or forced length can exceed
     what the buffer holds. Entries stop once fewer than 64 bytes of `out` are left. */
  size_t k = 0;
  out[0] = 0;
  for (CK_ULONG i = 0; i < n && k + 64 < room; ++i) {
    k += (size_t)snprintf(out + k, room - k, "%s0x%lx:", i ? "," : "", t[i].type);
    /* No bytes are shown without a buffer or for an unavailable value, only the length. */
    if (t[i].pValue != NULL && t[i].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      char hex[300];
      CK_ULONG shown = t[i].ulValueLen < 128 ? t[i].ulValueLen : 128;
      if (rooms != NULL && i < 16 && shown > rooms[i]) shown = rooms[i];
      hex_text(t[i].pValue, shown, hex, sizeof hex);
      k += (size_t)snprintf(out + k, room - k, "%s", hex);
    }
    k += (size_t)snprintf(out + k, room - k, "/%lu", t[i].ulValueLen);
  }
}
static void attrs_text(CK_ATTRIBUTE_PTR t, CK_ULONG n, char *out, size_t room) {
  attrs_text_bounded(t, n, NULL, out, room);
}
static CK_RV W_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t,
                                 CK_ULONG n) {
  /* The caller's lengths are saved first because C_GetAttributeValue_ overwrites ulValueLen. */
  CK_ULONG rooms[16] = {0};
  for (CK_ULONG i = 0; i < n && i < 16; ++i) rooms[i] = t[i].ulValueLen;
  CK_RV rv = C_GetAttributeValue_(h, o, t, n);
  char text[2048];
  attrs_text_bounded(t, n, rooms, text, sizeof text);
  log_line("C_GetAttributeValue session=%lu object=%lu attrs=%s -> 0x%lx", h, o, text, rv);
  return rv;
}
static CK_RV W_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t,
                                 CK_ULONG n) {
  char text[2048];
  /* The template is logged before the call; its lengths describe the caller's own data, so no
     separate bound is kept. */
  attrs_text(t, n, text, sizeof text);
  CK_RV rv = C_SetAttributeValue_(h, o, t, n);
  log_line("C_SetAttributeValue session=%lu object=%lu attrs=%s -> 0x%lx", h, o, text, rv);
  return rv;
}
static CK_RV W_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  char text[2048];
  attrs_text(t, n, text, sizeof text);
  CK_RV rv = C_FindObjectsInit_(h, t, n);
  log_line("C_FindObjectsInit session=%lu template=%s -> 0x%lx", h, text, rv);
  return rv;
}
static CK_RV W_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR o, CK_ULONG m,
                           CK_ULONG_PTR c) {
  CK_RV rv = C_FindObjects_(h, o, m, c);
  /* The count is shown only on success, when *c has been written. */
  log_line("C_FindObjects session=%lu max=%lu count=%lu -> 0x%lx", h, m, rv == CKR_OK ? *c : 0, rv);
  return rv;
}
static CK_RV W_FindObjectsFinal(CK_SESSION_HANDLE h) {
  CK_RV rv = C_FindObjectsFinal_(h);
  log_line("C_FindObjectsFinal session=%lu -> 0x%lx", h, rv);
  return rv;
}
static CK_RV W_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
  CK_RV rv = C_SignInit_(h, m, k);
  log_line("C_SignInit session=%lu mechanism=0x%lx param_len=%lu key=%lu -> 0x%lx", h,
           m ? m->mechanism : 0, m ? m->ulParameterLen : 0, k, rv);
  return rv;
}
static CK_RV W_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR d, CK_ULONG l, CK_BYTE_PTR s,
                    CK_ULONG_PTR sl) {
  /* *sl is read before the call, so the room given and the length returned both reach the log. */
  CK_ULONG room = sl ? *sl : 0;
  CK_RV rv = C_Sign_(h, d, l, s, sl);
  log_line("C_Sign session=%lu data_len=%lu room=%lu sig_len=%lu -> 0x%lx", h, l, room,
           sl ? *sl : 0, rv);
  return rv;
}
static CK_RV W_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pt,
                               CK_ULONG pn, CK_ATTRIBUTE_PTR kt, CK_ULONG kn,
                               CK_OBJECT_HANDLE_PTR hp, CK_OBJECT_HANDLE_PTR hk) {
  char a[2048], b[2048];
  attrs_text(pt, pn, a, sizeof a);
  attrs_text(kt, kn, b, sizeof b);
  CK_RV rv = C_GenerateKeyPair_(h, m, pt, pn, kt, kn, hp, hk);
  log_line("C_GenerateKeyPair session=%lu mechanism=0x%lx public=%s private=%s -> 0x%lx", h,
           m ? m->mechanism : 0, a, b, rv);
  return rv;
}
static CK_RV W_DeriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE b,
                         CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR o) {
  char a[2048];
  attrs_text(t, n, a, sizeof a);
  CK_RV rv = C_DeriveKey_(h, m, b, t, n, o);
  log_line(
      "C_DeriveKey session=%lu mechanism=0x%lx param_len=%lu base=%lu template=%s key=%lu -> 0x%lx",
      h, m ? m->mechanism : 0, m ? m->ulParameterLen : 0, b, a, rv == CKR_OK ? *o : 0, rv);
  return rv;
}

/* One static list is handed to every caller; W_GetFunctionList fills it again each time, with the
   same result. */
static CK_FUNCTION_LIST g_list;

static CK_RV W_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out);

/* Treats everything after the version as an array of function pointers, sets all of them to
   not_supported and then puts in the implemented calls; this depends on CK_FUNCTION_LIST holding
   only function pointers from C_Initialize on. */
static void fill_list(void) {
  typedef CK_RV (*AnyCall)(void);
  AnyCall *slots = (AnyCall *)((char *)&g_list + offsetof(CK_FUNCTION_LIST, C_Initialize));
  size_t count = (sizeof g_list - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void *);
  for (size_t i = 0; i < count; ++i) slots[i] = not_supported;
  g_list.version.major = 2;
  g_list.version.minor = 40;
  g_list.C_Initialize = W_Initialize;
  g_list.C_Finalize = W_Finalize;
  g_list.C_GetInfo = W_GetInfo;
  g_list.C_GetFunctionList = W_GetFunctionList;
  g_list.C_GetSlotList = W_GetSlotList;
  g_list.C_GetSlotInfo = W_GetSlotInfo;
  g_list.C_GetTokenInfo = W_GetTokenInfo;
  g_list.C_OpenSession = W_OpenSession;
  g_list.C_CloseSession = W_CloseSession;
  g_list.C_CloseAllSessions = W_CloseAllSessions;
  g_list.C_Login = W_Login;
  g_list.C_Logout = W_Logout;
  g_list.C_DestroyObject = W_DestroyObject;
  g_list.C_GetAttributeValue = W_GetAttributeValue;
  g_list.C_SetAttributeValue = W_SetAttributeValue;
  g_list.C_FindObjectsInit = W_FindObjectsInit;
  g_list.C_FindObjects = W_FindObjects;
  g_list.C_FindObjectsFinal = W_FindObjectsFinal;
  g_list.C_SignInit = W_SignInit;
  g_list.C_Sign = W_Sign;
  g_list.C_GenerateKeyPair = W_GenerateKeyPair;
  g_list.C_DeriveKey = W_DeriveKey;
}

/* Only the control file can force an answer; no fuzz byte is taken, and this function logs by
   itself because it has no separate inner call. */
static CK_RV W_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  CK_RV forced;
  if (injected("C_GetFunctionList", &forced)) {
    log_line("C_GetFunctionList injected -> 0x%lx", forced);
    return forced;
  }
  if (out == NULL) return CKR_ARGUMENTS_BAD;
  fill_list();
  *out = &g_list;
  log_line("C_GetFunctionList -> 0x0");
  return CKR_OK;
}

/* The only function an application needs to resolve by name; every other call goes through the
   returned list. */
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) { return W_GetFunctionList(out); }

/* Fuzz mode: the buffer the calls take their decisions from (NULL: none), with the token put back
 * as its description makes it. The buffer is borrowed until the next call. */
EXPORT void vtoken_fuzz_input(const unsigned char *data, size_t len) {
  g_fuzz = data;
  g_fuzz_len = data != NULL ? len : 0;
  g_fuzz_pos = 0;
  if (g_initialized) {
    reset_all();
    load_config();
  }
}

/* The number of sessions open now. */
EXPORT int vtoken_open_sessions(void) {
  int n = 0;
  for (int i = 0; i < MAX_SESSIONS; ++i) n += g_sessions[i].used != 0;
  return n;
}
