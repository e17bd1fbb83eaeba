// The key byte that scrambles a module's control stream.
#pragma once

#include <cstdint>
#include <string_view>

namespace zpt {

// The low 8 bits of keyHash(`password`), XORed first with the key modifier
// when bit 7 of `flags` is set. `password` is empty for an unprotected module.
uint8_t controlKeyByte(std::string_view password, uint8_t flags);

}  // namespace zpt
