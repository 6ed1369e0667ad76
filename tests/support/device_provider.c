/* A device library of a product's own, beside the stand-in: the two calls of libMareth.so.1 with
 * an identifier fixed at build time (-DPROVIDER_ID="..."), for the tests of which provider the
 * library and the bindings load. */
#ifndef PROVIDER_ID
#define PROVIDER_ID "test-provider-identifier"
#endif
static const char id[] = PROVIDER_ID;
int KVX_GetIDLength(void) { return (int)sizeof id; }
int KVX_GetMareth(unsigned short* buffer) {
  unsigned i;
  if (!buffer) return 1;
  for (i = 0; i < sizeof id; ++i) buffer[i] = (unsigned char)id[i];
  return 0;
}
