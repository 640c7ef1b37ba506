/*
 * Turns stored profile documents into YAML files in one directory. Each profile is parsed, skipped
 * when built in, rendered, given a file name made from its own name, and then placed by Keep under
 * the first path that fits. The growing list of paths is both the result and the record of names
 * already used in this run. The first failure ends the export; files written before it stay and
 * are recognised by their content on a repeat.
 */
#include "internal/runtime/retired_profiles.h"

#include <algorithm>

#include "internal/cloudinit/yaml_text.h"
#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

constexpr char kHeader[] =
    "# A TORMEL Execution Space profile, retired.\n"
    "#\n"
    "# TORMEL no longer keeps profiles: create or clone an Execution Space instead,\n"
    "# or make a template of one in automation. This is the profile as it was\n"
    "# stored, secrets included, so nothing in it is lost. Nothing reads it back.\n";

// Lowercases the name and turns each run of characters outside a-z, 0-9 and the dot into one dash:
// "Web  Server" becomes web-server. A name that leaves nothing after trimming, such as "../ä",
// falls back to the id, whose slashes are replaced so that it stays a single path component.
std::string FileName(std::string_view name, std::string_view id) {
  std::string kept;
  for (char c : ToLower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') {
      kept += c;
    } else if (!kept.ends_with('-')) {
      kept += '-';
    }
  }
  const std::string_view trimmed = Trim(kept, "-.");
  return trimmed.empty() ? ReplaceAll(id, "/", "-") : std::string(trimmed);
}

// Only the JSON boolean true counts; a string "true" or a missing member leaves the profile to be
// exported.
bool IsBuiltIn(const json::Value& document) {
  const auto member = document.find("builtin");
  return member != document.end() && *member == true;
}

// Stores `text` under the first name of <stem>.yaml, <stem>-2.yaml, ... that is free or, from an
// interrupted export, already holds it. The files of earlier profiles are `taken`.
Result<std::string> Keep(const std::string& stem, const std::string& text,
                         const std::vector<std::string>& taken) {
  for (int number = 1;; ++number) {
    const std::string path = number == 1 ? stem + ".yaml" : fmt::format("{}-{}.yaml", stem, number);
    // Passing over the paths of this run before comparing content gives two profiles with
    // identical text a file each.
    if (std::ranges::count(taken, path) > 0) continue;
    if (!FileExists(path)) {
      TRY(ReplaceFile(path, text));
      return path;
    }
    // A file that cannot be read compares as empty text, which never equals text that starts with
    // the header, so the next number is tried.
    if (ReadFile(path).value_or("") == text) return path;
  }
}

Status ExportProfile(const store::RetiredProfile& profile, const std::string& directory,
                     std::vector<std::string>& paths) {
  const json::Value document = TRY(json::Parse(profile.Spec));
  if (IsBuiltIn(document)) return {};
  const std::string yaml = cloudinit::YAMLDocument(document);
  // Kinds other than execution-space get a prefix: "Default" of kind system-load becomes
  // system-load-default.yaml.
  const std::string prefix = profile.Kind == "execution-space" ? "" : "system-load-";
  const std::string stem = JoinPath(directory, prefix + FileName(profile.Name, profile.ID));
  paths.push_back(TRY(Keep(stem, kHeader + yaml, paths)));
  return {};
}

}  // namespace

Result<std::vector<std::string>> ExportProfiles(std::span<const store::RetiredProfile> profiles,
                                                const std::string& directory) {
  std::vector<std::string> paths;
  // An empty list leaves the file system untouched.
  if (!profiles.empty()) TRY(MakeDirs(directory).Wrap("preparing {}", directory));
  for (const store::RetiredProfile& profile : profiles) {
    TRY(ExportProfile(profile, directory, paths).Wrap("profile {}", profile.Name));
  }
  return paths;
}

}  // namespace tormel::runtime
