/*
 * Encodes the bytes with libqrencode and copies its grid into a QrMatrix, keeping only the dark
 * bit of each cell.
 */
#include "QrMatrix.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace nimbra::console {

std::optional<QrMatrix> encodeQr(std::string_view text)
{
    const std::string data(text);
    // Version 0 lets libqrencode choose the smallest version. The unique_ptr frees the result on
    // every return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.dark.resize(static_cast<std::size_t>(code->width) * code->width);
    // libqrencode packs other flags into each byte; only bit 0 marks a dark module.
    for (std::size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = code->data[i] & 1;
    return matrix;
}

}  // namespace nimbra::console
