/*
 * Builds the engine's argument list and the comma-separated values in it: OptionList::Add doubles
 * the commas of a part and passes it on to AddVerbatim, which joins the parts with single commas.
 */
#include "internal/launcher/arguments.h"

#include "pkg/base/text.h"

namespace tormel::launcher {

OptionList::OptionList(std::string_view head) { Add(head); }

OptionList& OptionList::Add(std::string_view part) {
  return AddVerbatim(ReplaceAll(part, ",", ",,"));
}

OptionList& OptionList::AddVerbatim(std::string_view part) {
  if (!text_.empty()) text_ += ',';
  text_ += part;
  return *this;
}

void Arguments::Add(std::string_view option, std::string_view value) {
  Add(option);
  Add(value);
}

void Arguments::AddIfAny(std::string_view option, std::string_view value) {
  if (!value.empty()) Add(option, value);
}

}  // namespace tormel::launcher
