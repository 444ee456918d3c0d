#pragma once
// A QR code as a square of modules, made by libqrencode, without Qt: the
// console draws it (QrCodeView), and anything else that wants one (a
// certificate's address) asks the same function.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nimbra::console {

struct QrMatrix {
    int size = 0;                // modules a side, without the quiet zone
    std::vector<uint8_t> dark;   // size * size, row by row; 1 = dark

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x] != 0; }
};

// The quiet zone a reader needs around the code, in modules.
inline constexpr int kQrQuietModules = 4;

// text as 8-bit bytes (a URL's UTF-8) at error correction level M, the
// smallest version that holds it; nothing when it holds too much for any.
std::optional<QrMatrix> encodeQr(std::string_view text);

}  // namespace nimbra::console
