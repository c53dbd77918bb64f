// CDiskObject: puts template files and folders into place. It turns
// relative or backslash-separated paths into absolute '/'-separated ones,
// creates a folder path level by level, lists a folder's files and copies
// files, overwriting or, for the stores' first-start copies, never
// replacing (either way through a temporary file and a rename, so no
// half-copied file is ever in place). The reason of the last failure is kept
// as text: the system's message for the error, a space and the path.
//
// It never changes the process's current directory.
//
// Thread-safety: an object serves one thread at a time; separate objects may
// be used concurrently.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace db_utils {

class CDiskObject {
 public:
  // Receives the item being worked on and each failure text.
  using StatusSink = std::function<void(const std::string&)>;

  explicit CDiskObject(StatusSink status = nullptr);

  // Copies a file into a folder (created as needed), replacing a file of
  // the same name.
  bool CopyIntoFolder(const std::string& sourceFile, const std::string& targetFolder);

  enum class Placement {
    kPlaced,        // the copy is in place
    kAlreadyThere,  // an entry of the name was there and stays untouched
    kFailed,
  };
  // As CopyIntoFolder, but never replaces: of several processes placing the
  // same name at once, exactly one sees kPlaced.
  Placement PlaceIntoFolder(const std::string& sourceFile, const std::string& targetFolder);
  // Creates the target folder and copies every listed file of the source.
  bool CopyFolder(const std::string& sourceFolder, const std::string& targetFolder);
  bool CopyFolderFiles(const std::string& sourceFolder, const std::string& targetFolder);
  // True when every level exists (as an enterable directory) or was created.
  bool MakePath(const std::string& folder);
  // Appends the names of every entry of the folder that is not a directory.
  bool ListFiles(const std::string& folder, std::vector<std::string>& names);

  const std::string& errorText() const { return errorText_; }

  // Path normalisation, exposed for tests.
  static std::string AbsolutePath(std::string path);
  static std::string AbsoluteFolder(std::string path);
  static std::string NamePart(const std::string& path);

 private:
  void ResetError();
  void ReportInternalError();
  void ReportSystemError(int error, const std::string& path);
  void Show(const std::string& text);
  Placement CopyInto(const std::string& sourceFile, const std::string& targetFolder, bool replace);

  std::string errorText_;
  StatusSink status_;
};

}  // namespace db_utils
