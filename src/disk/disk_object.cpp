#include "disk/disk_object.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/directory.h"
#include "platform/durable_folder.h"
#include "platform/file_copy.h"
#include "platform/path_status.h"
#include "platform/system_error.h"

namespace db_utils {
namespace {

constexpr const char* kInternalError = "CDiskObject internal error";
constexpr const char* kPattern = "*.*";
constexpr const char* kParentPrefix = "../";
constexpr const char* kNetworkPrefix = "//";
constexpr const char* kCopySeparator = " -> ";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void ToSlashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

// The current directory, or empty when it cannot be read (removed, or too
// long); the process's current directory is only ever read.
std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The folder above an absolute directory; "/" stays "/".
std::string ParentOf(const std::string& dir) {
  std::string::size_type slash = dir.find_last_not_of('/');
  if (slash == std::string::npos) return "/";
  slash = dir.rfind('/', slash);
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

// dir + "/" + rest without doubling the separator after "/".
std::string Join(const std::string& dir, const std::string& rest) {
  if (!dir.empty() && dir.back() == '/') return dir + rest;
  return dir + "/" + rest;
}

}  // namespace

CDiskObject::CDiskObject(StatusSink status) : status_(std::move(status)) {}

void CDiskObject::ResetError() { errorText_.clear(); }

void CDiskObject::ReportInternalError() {
  errorText_ = kInternalError;
  Show(errorText_);
}

void CDiskObject::ReportSystemError(int error, const std::string& path) {
  errorText_ = platform::SystemErrorText(error);
  if (!path.empty()) errorText_ += " " + path;
  Show(errorText_);
}

void CDiskObject::Show(const std::string& text) {
  if (status_) status_(text);
}

std::string CDiskObject::AbsolutePath(std::string path) {
  ToSlashes(path);
  // "/..." is absolute; "//..." (a network-style path) as well.
  if (StartsWith(path, "/")) return path;
  std::string current = CurrentDirectory();
  if (current.empty()) return path;
  // Leading "../" steps climb from the current directory; only the text is
  // changed, never the process's current directory.
  std::string::size_type lastSlash = path.rfind('/');
  std::string::size_type dirLength = lastSlash == std::string::npos ? 0 : lastSlash + 1;
  if (dirLength > 2 && StartsWith(path, kParentPrefix)) {
    std::string rest = path;
    while (dirLength > 2 && StartsWith(rest, kParentPrefix)) {
      current = ParentOf(current);
      rest.erase(0, 3);
      dirLength -= 3;
    }
    return Join(current, rest);
  }
  return Join(current, path);
}

std::string CDiskObject::AbsoluteFolder(std::string path) {
  ToSlashes(path);
  if (!path.empty() && path.back() != '/') path += '/';
  if (StartsWith(path, kNetworkPrefix)) return path;
  return AbsolutePath(std::move(path));
}

std::string CDiskObject::NamePart(const std::string& path) {
  std::string absolute = AbsolutePath(path);
  std::string::size_type slash = absolute.rfind('/');
  return slash == std::string::npos ? std::string() : absolute.substr(slash + 1);
}

bool CDiskObject::MakePath(const std::string& folder) {
  ResetError();
  if (folder.empty()) {
    ReportInternalError();
    return false;
  }
  std::string dirs = AbsoluteFolder(folder);
  // The chain root: empty for "/...", so that the first level is "/name".
  // A "//server/..." path keeps "//server" as its root, like a drive, and
  // its next component is the first level.
  std::string chain;
  if (dirs.size() > 2 && StartsWith(dirs, kNetworkPrefix)) {
    std::string::size_type end = dirs.find('/', 2);
    if (end == std::string::npos) end = dirs.size();
    chain = dirs.substr(0, end);
    dirs.erase(0, end);
  }
  std::string::size_type first = dirs.find_first_not_of('/');
  dirs.erase(0, first == std::string::npos ? dirs.size() : first);

  // Components cut at each '/'; the text after the last '/' (empty for a
  // folder path) is the final one, so the chain ends with the folder's '/'.
  bool ok = true;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type slash = dirs.find('/', start);
    std::string component =
        dirs.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    chain += "/" + component;
    Show(chain);
    if (!platform::IsEnterableDirectory(chain.c_str()) &&
        !platform::MakeDirectory(chain.c_str())) {
      ReportSystemError(errno, chain);
      ok = false;
      break;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return ok;
}

bool CDiskObject::ListFiles(const std::string& folder, std::vector<std::string>& names) {
  ResetError();
  std::string dir = AbsoluteFolder(folder);
  std::string pattern = dir + kPattern;
  // Directories ("." and ".." among them) are skipped; every other entry,
  // hidden ones included, is listed. A link counts as what it points to.
  std::vector<std::string> found;
  if (!platform::ListNonDirectories(dir.c_str(), found)) {
    ReportSystemError(errno, pattern);
    return false;
  }
  // The directory's own order is arbitrary; listing by name makes a folder
  // copy go the same way every time.
  std::sort(found.begin(), found.end());
  for (std::string& name : found) {
    Show(name);
    names.push_back(std::move(name));
  }
  return true;
}

bool CDiskObject::CopyIntoFolder(const std::string& sourceFile, const std::string& targetFolder) {
  return CopyInto(sourceFile, targetFolder, true) == Placement::kPlaced;
}

CDiskObject::Placement CDiskObject::PlaceIntoFolder(const std::string& sourceFile,
                                                    const std::string& targetFolder) {
  return CopyInto(sourceFile, targetFolder, false);
}

CDiskObject::Placement CDiskObject::CopyInto(const std::string& sourceFile,
                                             const std::string& targetFolder, bool replace) {
  ResetError();
  if (sourceFile.empty()) {
    ReportInternalError();
    return Placement::kFailed;
  }
  std::string source = AbsolutePath(sourceFile);
  std::string target = AbsoluteFolder(targetFolder);
  if (!MakePath(target)) return Placement::kFailed;
  std::string name = NamePart(source);
  Show(name);
  std::string copy = target + name;
  bool copied = replace ? platform::CopyFileReplace(source.c_str(), copy.c_str())
                        : platform::CopyFileNoReplace(source.c_str(), copy.c_str());
  if (copied) return Placement::kPlaced;
  if (!replace && errno == EEXIST) {
    ReportSystemError(EEXIST, copy);
    return Placement::kAlreadyThere;
  }
  ReportSystemError(errno, source);
  return Placement::kFailed;
}

bool CDiskObject::CopyFolder(const std::string& sourceFolder, const std::string& targetFolder) {
  ResetError();
  std::string source = AbsoluteFolder(sourceFolder);
  std::string target = AbsoluteFolder(targetFolder);
  Show(target);
  return CopyFolderFiles(source, target);  // which creates the target path
}

bool CDiskObject::CopyFolderFiles(const std::string& sourceFolder,
                                  const std::string& targetFolder) {
  ResetError();
  std::string source = AbsoluteFolder(sourceFolder);
  std::string target = AbsoluteFolder(targetFolder);
  std::vector<std::string> names;
  if (!ListFiles(source, names)) return false;
  if (!MakePath(target)) return false;
  for (const std::string& name : names) {
    Show(name);
    if (!platform::CopyFileReplace((source + name).c_str(), (target + name).c_str())) {
      // Files copied so far stay; the rest are not attempted.
      ReportSystemError(errno, source + name + kCopySeparator + target + name);
      return false;
    }
  }
  return true;
}

}  // namespace db_utils
