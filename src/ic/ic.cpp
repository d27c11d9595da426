// STUB: replaced by IC records, operand table and dump.
#include "ic/ic.h"
ByteBuf icBuf;
ByteBuf opTable;
TokenCode regVarSlot[8];
int regVarReg[8];
int regVarCount;
uint8_t lblDefined[1001];
IcRecord* icAppend(int) { return nullptr; }
void icEmit2(int64_t, int64_t, int64_t) {}
void icEmit3(int64_t, int64_t, int64_t, int64_t) {}
void icDefLabel(TokenCode) {}
void opTableBuild() {}
int regVarSetup(int, int) { return 0; }
void icDump() {}
