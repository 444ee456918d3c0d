/*
 * Puts the content scanner between an answer's body and the wire. A body held in memory is scanned
 * once in place, before sending. A file body instead gets a ScannedFileBody filter, which the
 * connection pulls piece by piece, so the file is scanned as it goes out.
 */
#include "ScannedBody.h"

#include "ClsScan.h"
#include "Diagnostics.h"
#include "RangeScan.h"

namespace nimbra {

namespace {

class ScannedFileBody final : public BodyFilter {
public:
    ScannedFileBody(std::shared_ptr<const Pestwatch::SignatureSet> signatures, const Reqwell::ResponseBody& body)
        : m_scan(std::move(signatures), {body.fd(), body.offset, body.length})
    {
    }

    Step next(std::span<const uint8_t>& piece) override
    {
        if (const auto scanned = m_scan.next()) {
            piece = scanned->bytes;
            return Step::Piece;
        }
        // The scan has run out: with no error the body is complete; otherwise the read failure is
        // reported here.
        if (!m_scan.error())
            return Step::End;
        platform::report("nimbra", "a file being sent through the content scanner could not be read: " +
                                       platform::systemReason(m_scan.error().value()));
        return Step::Failed;
    }

private:
    Pestwatch::RangeScan m_scan;
};

}  // namespace

void scanOutgoingBody(Response& response, const std::string& signatureFile)
{
    Reqwell::ResponseBody& body = response.body;
    if (body.length == 0)
        return;
    const Pestwatch::ClsScan scanner(signatureFile);
    if (body.inMemory()) {
        int32_t found = 0;
        scanner.ScanVirus({reinterpret_cast<uint8_t*>(body.bytes.data()), body.bytes.size()},
                          static_cast<double>(body.bytes.size()), found);
        return;
    }
    auto signatures = scanner.signatures();
    // With an empty signature set no filter is attached, and the file goes out as it is.
    if (!signatures->empty())
        response.filter = std::make_unique<ScannedFileBody>(std::move(signatures), body);
}

}  // namespace nimbra
