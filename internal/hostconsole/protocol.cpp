#include "internal/hostconsole/protocol.h"

#include "pkg/base/json_form.h"

namespace tormel::hostconsole {

void Request::Describe(json::Form& form) {
  form.Field("user", User);
  form.OmitEmpty("columns", Columns);
  form.OmitEmpty("rows", Rows);
}

void Response::Describe(json::Form& form) {
  form.Field("ok", OK);
  form.OmitEmpty("reason", Reason);
  form.OmitEmpty("shell", Shell);
  form.OmitEmpty("allowed", Allowed);
}

}  // namespace tormel::hostconsole
