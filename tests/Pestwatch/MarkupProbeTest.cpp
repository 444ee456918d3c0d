/*
 * Checks that MarkupProbe recognises exactly the bytes of an html tag in any letter case, and
 * nothing longer or broken, both through the static holdsMarkup on whole data and through an
 * instance fed the same data in pieces. Splitting at every position and feeding byte by byte tests
 * that a partial tag carries across feed calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "MarkupProbe.h"

using Pestwatch::MarkupProbe;

namespace {

std::span<const uint8_t> view(const std::string& text)
{
    // Reinterprets the string's characters as bytes without copying, so the view is only good
    // while text lives; the temporaries from substr last to the end of each feed call.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(MarkupProbe, FindsTheTagInAnyCaseAndInAnyPieces)
{
    struct Case {
        const char* name;
        std::string data;
        bool expected;
    };
    const Case cases[] = {
        {"small letters", "x<html>y", true},
        {"capitals", "<HTML>", true},
        {"mixed case after another '<'", "a<<HtMl>", true},
        {"tag at the very end", "text<html>", true},
        {"an unfinished tag is not the tag", "text<html", false},
        {"a blank inside is not the tag", "< html>", false},
        {"attributes make another text", "<html lang=zh>", false},
        {"a broken tag then the real one", "<htm<html>", true},
        {"bytes outside ASCII around it", "\xB0\xA1<hTmL>\xB0\xA1", true},
        {"no tag at all", "plain text <body>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MarkupProbe::holdsMarkup(view(c.data)), c.expected);
        // Split at every place, and byte by byte: the answer must not change.
        for (size_t cut = 0; cut <= c.data.size(); ++cut) {
            // A fresh probe for each cut, so no state from the previous split can make a tag look
            // found.
            MarkupProbe probe;
            probe.feed(view(c.data.substr(0, cut)));
            probe.feed(view(c.data.substr(cut)));
            EXPECT_EQ(probe.found(), c.expected) << "cut at " << cut;
        }
        MarkupProbe byByte;
        for (char byte : c.data)
            byByte.feed(view(std::string(1, byte)));
        EXPECT_EQ(byByte.found(), c.expected);
    }
}
