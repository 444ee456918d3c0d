#pragma once
// The started program's end of an exchange, which both joints are: start
// reads the information mailbox once and keeps its text; GetInfo looks
// values up in that kept text; SetOutPutType writes the kept text, with its
// "Output Type =" line filled in, back to the information mailbox; the close
// signal is a word written into a close mailbox. Handles are the mailbox
// numbers from the program's argument. Texts are UTF-8; the mailboxes hold
// them in the system code page.
//
// The members without an error_code throw std::system_error, naming the
// joint's class and member, where the others set ec: before start, for a
// value that no line end closes, and for a mailbox that cannot be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace JointText {

class ExchangeClient {
public:
    // "" for a key the text does not hold.
    std::string GetInfo(std::string_view InfoKey) const;
    std::string GetInfo(std::string_view InfoKey, std::error_code& ec) const;
    // The kept text never changes, so a later call replaces an earlier one's
    // type. A text without an "Output Type =" line is left as it is.
    void SetOutPutType(std::string_view OutPutType) const;
    void SetOutPutType(std::string_view OutPutType, std::error_code& ec) const;

protected:
    // owner: the joint's class name, for the exceptions' texts ("Joint").
    explicit ExchangeClient(const char* owner) : m_owner(owner) {}

    // A handle that names no mailbox leaves an empty text.
    void start(int32_t informationHandle);
    // Replaces the text of the mailbox closeHandle by word.
    static void signalClose(int32_t closeHandle, std::string_view word);

private:
    void throwIfFailed(const std::error_code& ec, const char* member) const;

    const char* m_owner;
    int32_t m_informationHandle = 0;
    std::optional<std::string> m_information;  // none before start
};

}  // namespace JointText
