// Commands on variables and arrays.
#pragma once
#include "script/handler.h"

namespace zn {

Step CmdDeclareInt();    // INT
Step CmdDeclareFloat();  // FLOAT
Step CmdDeclareString(); // STRING
Step CmdAssign();        // LET (assignment)
Step CmdStringUtil();    // STROP
Step CmdVarInfo();       // VARINFO

} // namespace zn
