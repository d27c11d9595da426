// Helpers of the x86 back-end tests (defined in x864_select_test.cpp): IC and
// operand tables built by hand, and records shown as assembly text.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "front/front.h"
#include "x864/x864.h"

namespace x864test {
// The code of a token, entered when new.
TokenCode tok(const char* text);
// Process start-up and the names the cases use, once per process.
void setUpProcess();
// Settings, register variables (slot order, "" an empty slot), defined labels,
// a fresh operand table, an empty icBuf and cleared use counts.
void buildOperands(int mode, int opt, std::initializer_list<const char*> regVars,
                   std::initializer_list<const char*> labels = {});
// Appends a constant to the operand table, as the optimizer does.
TokenCode wideConst(int64_t value);
// Appends one IC record.
void emit(int64_t op, int64_t d, int64_t a, int64_t b, int64_t c);
// Appends a call with its extension records.
void emitCall(TokenCode fn, TokenCode result, std::initializer_list<int64_t> args);
// One record as assembly text.
std::string show(int target, const X864Inst& x);
// The records [from, to) that emit code, labels and use markers as text.
std::string render(X864Ctx* ctx, int64_t from = 0, int64_t to = -1);
}  // namespace x864test
