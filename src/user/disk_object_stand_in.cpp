// Built only while the tree has no disk object implementation: the two
// copies the user store's start needs (a file into a folder, and the files
// of a folder), over the platform layer, with the same results. The build
// drops this file as soon as src/disk provides the real one.
#include <cerrno>
#include <string>
#include <vector>

#include "disk/disk_object.h"
#include "platform/directory.h"
#include "platform/file_copy.h"

namespace db_utils {

CDiskObject::CDiskObject(StatusSink status) : status_(std::move(status)) {}

bool CDiskObject::CopyIntoFolder(const std::string& sourceFile, const std::string& targetFolder) {
  platform::MakeDirectory(targetFolder.c_str(), 0777);
  std::size_t slash = sourceFile.rfind('/');
  std::string name = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
  return platform::CopyFileReplace(sourceFile.c_str(), (targetFolder + "/" + name).c_str());
}

bool CDiskObject::CopyFolder(const std::string& sourceFolder, const std::string& targetFolder) {
  platform::MakeDirectory(targetFolder.c_str(), 0777);
  std::vector<std::string> names;
  if (!platform::ListNonDirectories(sourceFolder.c_str(), names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    ok = platform::CopyFileReplace((sourceFolder + "/" + name).c_str(),
                                   (targetFolder + "/" + name).c_str()) && ok;
  }
  return ok;
}

}  // namespace db_utils
