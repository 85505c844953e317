// The terminal's decorated texts in code page 437: prompts, the box pieces, the
// title lines and the help screen's lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace term::texts {

// The block-art lead-in of every prompt ("|08|16" full block, upper half ...).
#define OV_PROMPT_ART "|08|16\xDB|23\xDF|07\xDB|15\xDC\xDB|16 |09"
inline constexpr std::string_view kQuitPrompt = OV_PROMPT_ART "Would ya Like to Quit Ovintrel  ";
inline constexpr std::string_view kDisconnectPrompt = OV_PROMPT_ART "Would ya Like to Disconnect  ";
inline constexpr std::string_view kReplacePrompt = OV_PROMPT_ART "File exists, replace it  ";
inline constexpr std::string_view kGrabLabel = OV_PROMPT_ART "ScreenGrab Filename|15: |13";
#undef OV_PROMPT_ART

inline constexpr std::string_view kBullet = "\xFE";  // small square

// Shown straight on a terminal too small for the screen (UTF-8, not code page 437).
inline constexpr std::string_view kTooSmall =
    "Ovintrel needs a terminal of at least 80 columns and 25 rows.\r\n"
    "Please make this window larger (Alt-X quits).";

// Single-line box rows in colour 3, `inner` characters between the corners.
std::string BoxTop(int inner);
std::string BoxMiddle(int inner);
std::string BoxBottom(int inner);

// The title lines shown when the program ends.
std::vector<std::string> TitleLines();

// The help screen's lines: key text and what it does.
struct HelpLine {
  std::string_view key;
  std::string_view text;
};
const std::vector<HelpLine>& HelpLines();

}  // namespace term::texts
