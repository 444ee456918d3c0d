#pragma once
// The diary's two line forms, as UTF-8 and without their line ends. Pure:
// the caller stamps them with its local time and writes them.
#include <ctime>
#include <string>

#include "DiaryFields.h"

namespace nimbra {

// #yyyy-mm-dd hh:mm:ss#,"address","method","url","logical path",bytes,"status"
// (the date alone at exactly midnight): quotes inside a field doubled and
// control characters written as %XX, so no field can break the line.
std::string corvantaLine(const std::tm& localTime, const DiaryFields& fields);

// host - user [dd/Mon/yyyy:hh:mm:ss +zzzz] "request line" status bytes
// "referer" "user agent", the Combined Log Format as nginx and Apache write
// it: '"', '\' and control bytes as \xHH; valid UTF-8 as it is, and any
// other byte as \xHH too, so the line stays UTF-8; an empty field as "-".
// The offset comes from localTime's tm_gmtoff.
std::string combinedLine(const std::tm& localTime, const DiaryFields& fields);

}  // namespace nimbra
