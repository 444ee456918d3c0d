#pragma once
// How the diary is written: its line form and, when wanted, its rotation by
// size. The settings DiaryFormat, DiaryLimit and DiaryKeep give them; their
// ranges and defaults are here, for the settings reader and the dialog.
#include <cstdint>

namespace nimbra {

enum class DiaryFormat : int32_t {
    Corvanta = 0,  // the product's own: #date#,"address","method","url","logical path",bytes,"status" CR LF
    Combined = 1,  // the Combined Log Format that log analysers read, UTF-8, LF
};

// DiaryLimit is in MiB; beyond this it reads as 0 (never rotated).
inline constexpr double kMaxDiaryLimitMiB = 1024 * 1024;
inline constexpr int32_t kDefaultDiaryKeep = 5;
inline constexpr int32_t kMaxDiaryKeep = 999;

struct DiaryOptions {
    DiaryFormat format = DiaryFormat::Corvanta;
    // A line that would take the file past this many bytes goes to a new
    // file, the old one renamed with the date; 0: the file is never rotated.
    uint64_t limitBytes = 0;
    int32_t keep = kDefaultDiaryKeep;  // rotated files kept, the newest
};

}  // namespace nimbra
