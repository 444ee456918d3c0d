#pragma once
// A multipart/form-data body read as it arrives (RFC 7578 over RFC 2046's
// multipart syntax): the parts are cut at the boundary, each part's head is
// read whole (at most kMaxPartHeadBytes) and its content is handed on in
// pieces as it comes, so a part of any size costs the reader a few dozen
// bytes: only what may be the start of a boundary waits for the next
// arrival. A boundary split across arrivals is found like any other.
// Never sees a socket or a file; the visitor decides what becomes of the
// parts, and may stop the reading.
//
// Like the request parsers, it resumes where the last arrival ended and says
// NeedMore when the bytes run out; each fault has its own description.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::sharing {

// What a part's head says of it.
struct PartHead {
    std::string name;                     // the form field's name
    std::optional<std::string> fileName;  // present for a file: filename*, else filename
    std::string contentType;
};

class MultipartVisitor {
public:
    virtual ~MultipartVisitor() = default;
    // Each returns false to stop the reading (the reader then says Stopped).
    virtual bool partStarts(const PartHead& head) = 0;
    // The next piece of the part's content; valid only during the call.
    virtual bool partData(std::string_view bytes) = 0;
    virtual bool partEnds() = 0;
};

class MultipartReader {
public:
    static constexpr std::size_t kMaxPartHeadBytes = 16 * 1024;

    enum class Result {
        NeedMore,   // all of the bytes were taken; the body goes on
        Complete,   // the closing boundary was read; what follows is the epilogue
        Malformed,  // fault() says why
        Stopped,    // the visitor said so
    };

    // boundary: the Content-Type's boundary parameter (multipartBoundary).
    explicit MultipartReader(std::string_view boundary);

    // Takes the next arrival of the body. After Complete, bytes are taken
    // and dropped (the epilogue); after Malformed or Stopped, nothing more.
    Result feed(std::string_view bytes, MultipartVisitor& visitor);
    std::string_view fault() const { return m_fault; }
    // Inside a part's content when the bytes stopped: the body ended early.
    bool inPart() const { return m_state == State::Content; }

private:
    enum class State {
        Preamble,        // before the first boundary: dropped
        AfterBoundary,   // "--" ends the body; else blanks then CR LF start a part
        AfterBoundaryCr, // after a CR there: only LF may follow
        ClosingDash,     // after one "-": the second must follow
        PartHead,        // the part's head up to CR LF CR LF
        Content,         // the part's content up to the next boundary
        Epilogue,        // after the closing boundary: dropped
        Failed,
    };

    Result fail(std::string_view why);
    // Scans for the delimiter from the state Preamble or Content; hands the
    // content on. Sets found and moves pos past the delimiter when there is one.
    bool scanContent(std::string_view bytes, std::size_t& pos, bool& found, MultipartVisitor& visitor);
    bool emit(std::string_view bytes, MultipartVisitor& visitor);
    Result takeHead(std::string_view bytes, std::size_t& pos, MultipartVisitor& visitor);

    std::string m_delimiter;  // CR LF "--" boundary
    State m_state = State::Preamble;
    // Content bytes held back because they may begin the delimiter; the
    // preamble starts with a CR LF of its own, so the first boundary needs none.
    std::string m_held = "\r\n";
    std::string m_head;
    std::string_view m_fault;
};

// The boundary of a multipart/form-data Content-Type value (1 to 70
// characters); nothing for another type or a missing or malformed boundary.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The head of one part as read from its lines (CR LF between them).
PartHead parsePartHead(std::string_view head);

}  // namespace nimbra::sharing
