/* A shared library that looks like a PKCS#11 module but has no C_GetFunctionList. */
__attribute__((visibility("default"))) unsigned long C_Initialize(void *args) { return 0; }
