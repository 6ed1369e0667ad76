// The process-wide context. A function-local static gives once-only construction that is safe
// when first calls race, a fresh attempt after a construction that threw, and tear-down
// through the module's exit list when the library is unloaded.
#include "context/library_context.h"

#include "context/imported_identity.h"

namespace velmora {

CipherContext& GetContext() {
  static ImportedDeviceIdentity identity;
  static CipherContext context(identity);
  return context;
}

}  // namespace velmora
