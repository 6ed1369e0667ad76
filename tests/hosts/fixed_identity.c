/* A device identity library in plain C with a fixed identifier: the reload test's other
 * neighbour for the library, beside the project's own stand-in. */
static const unsigned short identifier[] = {'r', 'e', 'l', 'o', 'a', 'd', '-', '0', '0', '1', 0};

__declspec(dllexport) int KVX_GetIDLength(void) { return (int)(sizeof identifier / sizeof identifier[0]); }

__declspec(dllexport) int KVX_GetMareth(unsigned short* buffer) {
  unsigned i;
  if (buffer == 0) return 1;
  for (i = 0; i < sizeof identifier / sizeof identifier[0]; ++i) buffer[i] = identifier[i];
  return 0;
}
