/*
 * Runs one set of typed tests against both Wirelet::Joint and Bridgelet::CGIJoint, through
 * adapters that hide how each one starts and closes. For each test the fixture creates an
 * information mailbox holding kText and an empty close mailbox, and start hands their handles to
 * the joint under test. The tests check that Start keeps a copy of the text and that SetOutPutType
 * rewrites the mailbox from that copy. They also check how calls fail before Start or after the
 * mailbox is gone, and how texts move between the system code page and UTF-8.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CGIJoint.h"
#include "CodePage.h"
#include "Joint.h"
#include "Mailbox.h"
#include "TestEnvironment.h"

namespace {

// The query string is given as UTF-8 bytes, so the code-page test can see it return unchanged
// after a round trip through GB18030.
const std::string kText =
    "[CGI]\r\n"
    "Request Method = POST\r\n"
    "Query String = q=\xE4\xB8\xAD\xE6\x96\x87\r\n"
    "\r\n"
    "[System]\r\n"
    "Output Type = \r\n"
    "\r\n"
    "[Accept]\r\n"
    "*/* = Yes\r\n"
    "\r\n";

// The two joints differ only in how they start and close; these adapters
// let one set of tests drive both.
struct WireletJoint {
    // The Wirelet joint's close word is in capitals, while the Bridgelet joint's is "Close".
    static constexpr const char* kCloseText = "CLOSE";
    Wirelet::Joint joint;
    // Wirelet::Joint::Start takes only the information handle, so the close handle is held here
    // until close.
    int32_t closeHandle = 0;
    void start(int32_t information, int32_t close)
    {
        joint.Start(information);
        closeHandle = close;
    }
    void close() { joint.CloseJoint(closeHandle); }
    // Gives the tests the joint itself, so GetInfo and SetOutPutType are called the same way on
    // either type.
    Wirelet::Joint& operator*() { return joint; }
};

struct BridgeletJoint {
    static constexpr const char* kCloseText = "Close";
    Bridgelet::CGIJoint joint;
    // CGIJoint takes both handles at Start and needs none at close.
    void start(int32_t information, int32_t close) { joint.Start(information, close); }
    void close() { joint.CloseBridgelet(); }
    Bridgelet::CGIJoint& operator*() { return joint; }
};

template <typename Adapter>
class JointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        information = platform::Mailbox::create(platform::toCodePage(kText), ec);
        closeBox = platform::Mailbox::create("", ec);
        // A fatal failure here makes gtest skip the test body, so later tests never dereference an
        // empty optional.
        ASSERT_TRUE(information && closeBox) << ec.message();
    }
    void TearDown() override { platform::setSystemCodePageForTesting(std::nullopt); }

    void start() { adapter.start(information->handle(), closeBox->handle()); }

    testing_support::IsolatedEnvironment env;
    std::optional<platform::Mailbox> information;
    std::optional<platform::Mailbox> closeBox;
    Adapter adapter;
};

using Adapters = ::testing::Types<WireletJoint, BridgeletJoint>;
// Names each typed instance after the joint class its adapter wraps.
class AdapterNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, WireletJoint> ? "Joint" : "CGIJoint";
    }
};
TYPED_TEST_SUITE(JointsTest, Adapters, AdapterNames);

}  // namespace

TYPED_TEST(JointsTest, StartReadsTheTextOnceAndGetInfoLooksItUp)
{
    this->start();
    // The mailbox changes after Start, yet GetInfo must still answer from the copy taken at Start.
    ASSERT_TRUE(this->information->write("[CGI]\r\nRequest Method = GET\r\n"));
    EXPECT_EQ((*this->adapter).GetInfo("request method"), "POST") << "later changes of the mailbox are not seen";
    EXPECT_EQ((*this->adapter).GetInfo("Accept"), "*/* = Yes");
    EXPECT_EQ((*this->adapter).GetInfo("Remote Address"), "") << "a key the text does not hold";
}

TYPED_TEST(JointsTest, SetOutPutTypeWritesTheKeptTextWithTheTypeAndTheLastCallCounts)
{
    this->start();
    (*this->adapter).SetOutPutType("image/gif");
    (*this->adapter).SetOutPutType("text/plain");
    // Only text/plain appears in the expected text, because the second call starts again from the
    // kept text, leaving no trace of image/gif.
    std::string expected = kText;
    expected.replace(expected.find("Output Type = \r\n"), 16, "Output Type = text/plain\r\n");
    EXPECT_EQ(this->information->read(), expected);
    // The kept copy still has the empty Output Type, so GetInfo reports it as empty.
    EXPECT_EQ((*this->adapter).GetInfo("Output Type"), "") << "the kept text itself never changes";
}

TYPED_TEST(JointsTest, SetOutPutTypeLeavesAMailboxWithoutAnOutputTypeLineAsItIs)
{
    // The mailbox changes before Start, so this is the text the joint keeps.
    ASSERT_TRUE(this->information->write("[CGI]\r\nRequest Method = GET\r\n"));
    this->start();
    (*this->adapter).SetOutPutType("text/html");
    EXPECT_EQ(this->information->read(), "[CGI]\r\nRequest Method = GET\r\n");
}

TYPED_TEST(JointsTest, TheCloseMemberSetsItsExactWord)
{
    this->start();
    this->adapter.close();
    EXPECT_EQ(this->closeBox->read(), TypeParam::kCloseText);
}

TYPED_TEST(JointsTest, MembersBeforeStartAreFailedCalls)
{
    std::error_code ec;
    // With an error_code the calls return empty and report invalid_argument; without one, the same
    // failure is thrown as std::system_error.
    EXPECT_EQ((*this->adapter).GetInfo("Request Method", ec), "");
    EXPECT_EQ(ec, std::errc::invalid_argument);
    (*this->adapter).SetOutPutType("text/html", ec);
    EXPECT_EQ(ec, std::errc::invalid_argument);
    EXPECT_THROW((*this->adapter).GetInfo("Request Method"), std::system_error);
    EXPECT_THROW((*this->adapter).SetOutPutType("text/html"), std::system_error);
    EXPECT_EQ(this->information->read(), platform::toCodePage(kText)) << "nothing was written";
}

TYPED_TEST(JointsTest, SetOutPutTypeIntoAMailboxThatIsGoneIsAFailedCall)
{
    this->start();
    // From here on, SetOutPutType is expected to fail with no_such_file_or_directory.
    this->information.reset();  // its owner let it go
    std::error_code ec;
    (*this->adapter).SetOutPutType("text/html", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_THROW((*this->adapter).SetOutPutType("text/html"), std::system_error);
    EXPECT_EQ((*this->adapter).GetInfo("Request Method"), "POST") << "the kept text is still there to read";
}

TYPED_TEST(JointsTest, AHandleThatNamesNoMailboxGivesAnEmptyText)
{
    // Offsetting by 100 gives handles that name no mailbox; none of the calls below may throw.
    this->adapter.start(this->information->handle() + 100, this->closeBox->handle() + 100);
    EXPECT_EQ((*this->adapter).GetInfo("Request Method"), "");
    (*this->adapter).SetOutPutType("text/html");
    this->adapter.close();
    // Closing through such a handle must not create a mailbox file for it.
    EXPECT_FALSE(testing_support::fileExists(platform::mailboxPath(this->closeBox->handle() + 100)))
        << "closing a mailbox that is not there leaves nothing behind";
}

TYPED_TEST(JointsTest, TextsAreTheSystemCodePageInTheMailboxAndUtf8ForTheCaller)
{
    platform::setSystemCodePageForTesting(platform::CodePage::Gb18030);
    // Rewrites kText after the code page is switched, so the joint reads GB18030 bytes at Start.
    ASSERT_TRUE(this->information->write(platform::toCodePage(kText)));
    this->start();
    EXPECT_EQ((*this->adapter).GetInfo("Query String"), "q=\xE4\xB8\xAD\xE6\x96\x87");
    (*this->adapter).SetOutPutType("text/html");
    const std::string written = this->information->read();
    // SetOutPutType converts the UTF-8 kept text back to the system code page before writing.
    EXPECT_NE(written.find("Query String = q=\xD6\xD0\xCE\xC4\r\n"), std::string::npos)
        << "the rewritten text goes back in GB18030";
    EXPECT_NE(written.find("Output Type = text/html\r\n"), std::string::npos);
}
