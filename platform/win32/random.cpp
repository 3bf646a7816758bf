/*
 * Fills a buffer from the system-preferred cryptographic generator without opening an algorithm
 * handle, and reports only that the call failed.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace pelro::platform {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return std::unexpected(std::string("BCryptGenRandom failed"));
  return {};
}

}  // namespace pelro::platform
