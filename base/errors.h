// The error library of the system's additions to the toolkit, for every layer: its number
// (registered with its strings on first use), the function and reason codes it knows, and the
// call that queues one of its errors.
#ifndef VORN_BASE_ERRORS_H
#define VORN_BASE_ERRORS_H

#ifdef __cplusplus
extern "C" {
#endif

int vey_ERR_lib(void);
enum {
  VEY_F_MPRNG_RAND_ADD = 103,
  VEY_F_PKCS12_GEN_MAC_TC26_V1 = 121,
  VEY_F_V2I_SIGN_TOOL_DESCR = 166,
  VEY_F_PBE_WORK = 180,
  VEY_F_OPEN_REGULAR_FILE = 181,
};
enum {
  VEY_R_FAILED_TO_READ_INITIAL_VALUE = 105,
  VEY_R_FAILED_TO_WRITE_INITIAL_VALUE = 106,
  VEY_R_FAILED_TO_INITIALIZE_PRNG = 107,
  VEY_R_INVALID_STRINGS_NUMBER = 169,
  VEY_R_EMPTY_VALUE = 170,
  VEY_R_ITERATION_COUNT_TOO_LARGE = 180,
  VEY_R_NOT_A_REGULAR_FILE = 181,
};

// Puts an error of our library on the thread's queue; the function code becomes the error's
// function name (as ERR_print_errors shows it).
void vey_ERR_raise(int function, int reason, const char *file, int line);
#define VEYerr(f, r) vey_ERR_raise((f), (r), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif  // VORN_BASE_ERRORS_H
