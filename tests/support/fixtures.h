#pragma once

#include <filesystem>
#include <string>

namespace skinmark::test {

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when the
// object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// A file from the tests' data folder.
std::filesystem::path testData(const std::string& name);

// The last line of `text`, without its newline: where a program's message
// stands after whatever its decoders printed first (libpng, libjpeg).
std::string lastLine(const std::string& text);

}  // namespace skinmark::test
