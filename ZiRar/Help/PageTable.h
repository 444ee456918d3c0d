#pragma once
// Which page answers a help request: the logical path picks a topic and, for
// topics with sub-commands, the query string picks the page. Paths and
// sub-commands are compared in capital letters; the first match wins.
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace Help {

struct PageEntry {
    std::string_view path;        // "/setup"
    std::string_view subCommand;  // "changeport"; empty for a path without sub-commands
    std::string_view page;        // the fragment's file in pages/
};

std::span<const PageEntry> pageTable();

// The query string without its first three characters (the parameter's
// name and "=", as in "id=changeport"), in capitals; a shorter query
// string gives an empty sub-command.
std::string subCommandOf(std::string_view queryString);

// The fragment that fills the page's open cell, lines joined by CR LF and
// ended by the closing of the cell and a new row of height 50, where the end
// template goes on. queryString is asked only for a path with sub-commands.
// A path or sub-command outside the table gives an empty fragment.
std::string chooseFragment(std::string_view logicalPath, const std::function<std::string()>& queryString);

// A built-in page in that form; empty for an unknown name.
std::string renderFragment(std::string_view page);

}  // namespace Help
