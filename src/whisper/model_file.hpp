#pragma once
// Whether a file holds a whole Whisper model in the ggml format the recogniser loads. The file's own header says
// how many tensors it must hold and the tensors' headers say how long each is, so a walk over them (seeking past
// the weights) tells a complete model from a cut-short download or a foreign file without reading the weights.

#include <filesystem>

namespace whisper::model_file {

// The open file's structure ends exactly at its end, with every tensor its dimensions call for. Reads with
// pread(2), so the descriptor's offset is left as it was.
bool is_complete(int fd);

// The same for the regular file at `path`; false when it cannot be opened or is no regular file. The answer is
// remembered for the file as it stands (device, inode, size, modification time), so listing again costs a stat.
bool is_complete(const std::filesystem::path& path);

} // namespace whisper::model_file
