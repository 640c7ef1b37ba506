#pragma once

// All that a header needs to give a record its `void Describe(json::Form& form)`.
namespace tormel::json {
class Form;
}
