// Unicode text helpers shared by the modules that read what users type and
// servers send: white-space trimming and case folding on UTF-8 text.
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// `text` without Unicode white space (the White_Space property) at either
// end. Bytes that are no valid UTF-8 end the trimming there.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing, independent of language, without normalisation.
// Ill-formed UTF-8 sequences become U+FFFD.
std::string fold_case(std::string_view text);

}  // namespace velmora::text
