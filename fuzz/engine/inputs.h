// Inputs and dictionaries on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mutator.h"

namespace velmora::fuzz {

std::optional<Bytes> read_bytes(const std::filesystem::path& path);

// The files named, with the files directly inside named folders, sorted by
// name so that every run sees them in the same order.
std::vector<std::filesystem::path> input_files(const std::vector<std::string>& names);

// One token per line in the libFuzzer/AFL form: optional `name=`, then the
// token in double quotes with \\, \" and \xNN escapes; "#" starts a
// comment. None (after a message) when the file cannot be read or a line
// has no quoted token.
std::optional<std::vector<Bytes>> read_dictionary(const std::filesystem::path& path);

// Writes `input` into `folder` named by its hash.
void write_input(const std::filesystem::path& folder, const Bytes& input);

}  // namespace velmora::fuzz
