// The command table's data (see command_defs.h). This file depends on nothing but the standard
// library: the id generator compiles it on its own.
#include "script/command_defs.h"

#include <cctype>
#include <sstream>

namespace zn {
namespace {

// One row of the command table; `args` is a space-separated list of "id:name:kind" items, where
// the kind may carry a "/range class" suffix, parsed by ParseArgs.
struct CommandRow {
  // Rows must stay in code order with no gaps: CommandDefinitions converts them in order and
  // reaches CALL, RETURN, ERRORSWITCH and the evaluate-only commands by vector index.
  int code;
  const char *name;
  const char *ident;
  // An empty string gives the command no parsed arguments; several commands get their whole list
  // added in CommandDefinitions instead.
  const char *args;
  const char *summary;
};

// clang-format off
const CommandRow kCommandRows[] = {
  {0, "NOP", "Nop", "", "no operation"},
  {1, "LAYER", "Layer",
   "0:path:S 1:no:N 2:visible:N 3:opacity:N 4:x:N 5:y:N 6:order:N 7:saturation:N 8:tone:N "
   "9:width:N 10:height:N 24:texflag:N 25:upload:N 26:capture:N 27:gpustep:N 28:finex:N "
   "29:finey:N 30:zoomx:N 31:zoomy:N 32:rotx:N 33:roty:N 34:rotz:N 35:centerx:N 36:centery:N "
   "37:place1:N 38:place2:N 39:place3:N 40:saturation2:N 41:tone2:N 42:gpubyte:N "
   "43:crossfadepath:S 44:crossfade:N 45:gpuflag:N 46:image:S 47:alias:S 48:alphafrom:S "
   "50:maskpos:N 51:mask:S 52:maskno:N 53:masksoft:N 54:blend:N 56:tag1:N 57:tag2:N",
   "create or change a layer"},
  {2, "LAYEROP", "LayerOp",
   "0:src:S 1:dst:S 2:dst2:S 3:dst3:S 4:srcno:N 5:dstno:N 6:dst2no:N 7:dst3no:N 9:value:C "
   "10:value2:C 11:text:S 12:x0:N 13:y0:N 14:x1:N 15:y1:N 16:w:N 17:h:N 18:fx0:N 19:fy0:N "
   "20:fx1:N 21:fy1:N 22:fw:N 23:fh:N 24:scale:N 25:bilinear:N 26:bicubic:N 27:bilinear4:N "
   "28:lanczos:N 29:rotate:N 30:rotatesmooth:N 31:saturation:N 32:tone:N 33:sepia:N "
   "34:union:N 35:unionscaled:N 36:crossfade:N 37:none:N 38:diffmask:N 39:commonmask:N "
   "40:crop:N 41:canvas:N 42:brightness:N 43:threshold:N 44:vflip:N 45:hflip:N 46:mosaic:N "
   "47:blur:N 48:hblur:N 49:vblur:N 50:boxblur:N 51:shadow:N 52:softshadow:N 53:scatter:N "
   "54:hwave:N 55:vwave:N 56:wave:N 57:negative:N 58:fill:N 59:alpha:N 60:fillpixel:N "
   "61:alpharamp:N 62:swirl:N 63:font:N 64:drawtext:N 65:copyattr:N 66:copy:N 67:swap:N "
   "68:swapattr:N 69:upload:N 70:render:N",
   "image operation from a source layer into destination layers"},
  {3, "LAYERDEL", "LayerDel", "0:path:S 1:no:N", "delete a layer or group"},
  {4, "LAYERINFO", "LayerInfo",
   "0:path:S 1:no:N 2:exists:N 3:visible:N 4:opacity:N 5:x:N 6:y:N 7:order:N 9:maskpos:N "
   "10:mask:N 11:masksoft:N 12:blend:N 13:width:N 14:height:N 15:zoomx:N 16:zoomy:N "
   "17:place1:N 18:place2:N 19:place3:N 20:gpukind:N 21:colorat:N 22:alphaat:N 23:pixelat:N "
   "24:color:N 25:bounds:N 26:tag1:N 27:tag2:N 28:findtag:N 30:childname:N 31:childisgroup:N "
   "32:nth:N 33:result:R 34:px:N 35:py:N",
   "read a layer property"},
  {5, "CLIPBOARDSET", "ClipboardSet", "0:flag:N 1:text:S", "put text on the clipboard"},
  {6, "CLIPBOARDGET", "ClipboardGet", "0:flag:N 1:result:R", "read the clipboard text"},
  {7, "CSVREAD", "CsvRead", "0:file:S 1:result:R", "read a CSV file into a string array"},
  {8, "CSVCOUNT", "CsvCount", "0:file:S 1:flag:N 2:result:R", "count the fields of a CSV file"},
  {9, "NOP9", "Nop9", "", "no operation"},
  {10, "MESSAGEBOX", "MessageBox",
   "0:title:S 1:text:S 9:input:S 10:inputresult:R 11:result:R 13:okcancel:N 14:yesno:N "
   "15:yesnocancel:N 16:inputbox:N 17:limit:N 18:default:N 19:icon:N 20:skip:N",
   "message box or input box"},
  {11, "ELSE", "Else", "0:cond:C 1:false:C", "else / else-if of a conditional block"},
  {12, "EMOTE", "Emote",
   "0:path:S 1:no:N 2:propa:N 3:propb:N 4:propc:N 5:color:N 6:color1:N 7:color2:N 8:color3:N "
   "9:color4:N 10:color5:N 11:skip:N 12:timeline:S 13:play:N 14:time:N 15:names:R "
   "16:values:R 17:count:N",
   "animation player control"},
  {13, "END", "End", "0:restart:N", "end the program"},
  {14, "ERRORSWITCH", "ErrorSwitch", "", "missing-target error switches per command"},
  {15, "ARGS", "Args", "", "evaluates its arguments only"},
  {16, "UNUSED16", "Unused16", "", "unknown command"},
  {17, "UNUSED17", "Unused17", "", "unknown command"},
  {18, "UNUSED18", "Unused18", "", "unknown command"},
  {19, "UNUSED19", "Unused19", "", "unknown command"},
  {20, "FILE", "File",
   "0:file:S 1:dest:S 2:folder:S 3:mkdir:N 4:copy:N 5:delete:N 6:open:N 7:openwait:N "
   "8:params:S 9:quality:N 10:layer:S 11:layerno:N 12:bmp:N 13:png:N 14:jpeg:N "
   "15:preloadimage:N 16:preloadsound:N",
   "file and folder operations"},
  {21, "FILEQUERY", "FileQuery",
   "0:folder:S 1:file:S 2:image:S 3:sound:S 4:exists:N 5:size:N 6:program:N 7:result:R",
   "file information"},
  {22, "FLASH", "Flash", "0:file:S 1:action:N 2:x:N 3:y:N 4:width:N 5:height:N 6:tag:N",
   "Flash animation"},
  {23, "FLASHCLOSE", "FlashClose", "", "close the Flash animation"},
  {24, "FLASHINFO", "FlashInfo",
   "0:playing:N 1:state:N 2:x:N 3:y:N 4:width:N 5:height:N 6:frame:N 7:tag:N 8:frames:N "
   "9:result:R",
   "Flash information"},
  {25, "FLOAT", "Float", "0:decl:C 1:value:C", "declare or re-create a floating variable"},
  {26, "FONT", "Font",
   "0:slot:N 1:face:N 2:facename:S 3:antialias:N 4:color:N 5:color2:N 6:gradient:N "
   "7:rotation:N 8:opaque:N 9:size:N 10:height:N 11:bold:N",
   "font slot settings"},
  {27, "TEXTINFO", "TextInfo",
   "0:face:N 1:facename:N 2:antialias:N 3:color:N 4:color2:N 5:gradient:N 6:rotation:N "
   "7:opaque:N 8:size:N 9:height:N 10:bold:N 11:facecount:N 12:zero:N 13:nonjapanese:N "
   "14:charwidth:N 15:charheight:N 17:text:S 18:result:R",
   "text settings information"},
  {28, "FRAMERATE", "FrameRate", "0:rate:N 1:skip:N", "frame rate"},
  {29, "UNUSED29", "Unused29", "", "unknown command"},
  {30, "UNUSED30", "Unused30", "", "unknown command"},
  {31, "UNUSED31", "Unused31", "", "unknown command"},
  {32, "UNUSED32", "Unused32", "", "unknown command"},
  {33, "GOTO", "Goto", "0:label:S", "jump to a label"},
  {34, "CALL", "Call", "", "call a labelled routine"},
  {35, "IF", "If", "0:cond:C 1:false:C 2:end:C", "open a conditional block"},
  {36, "BLOCKEXIT", "BlockExit", "", "leave the current branch"},
  {37, "BREAK", "Break", "0:levels:N", "leave blocks"},
  {38, "CONTINUE", "Continue", "0:levels:N", "re-test an enclosing block"},
  {39, "BLOCKEND", "BlockEnd", "", "close a conditional block"},
  {40, "INPUTSET", "InputSet", "0:keyboard:N 1:joystick:N 2:mouse:N", "input switches"},
  {41, "INT", "Int", "0:decl:C 1:value:N", "declare or re-create an integer variable"},
  {42, "NOP42", "Nop42", "", "no operation"},
  {43, "LABELEXISTS", "LabelExists", "0:label:S 1:result:R 2:test:N", "test whether a label exists"},
  {44, "LET", "Let", "0:target:R 1:value:C", "assignment"},
  {45, "LOAD", "Load", "0:file:S 1:memno:N 2:dno:N 3:var:R 4:layer:S 5:layerno:N", "read save data"},
  {46, "LOOP", "Loop", "0:count:C 1:end:C", "open a counted loop"},
  {47, "LOOPBREAK", "LoopBreak", "0:levels:N", "leave counted loops"},
  {48, "LOOPCONTINUE", "LoopContinue", "0:levels:N", "next iteration of a counted loop"},
  {49, "LOOPEND", "LoopEnd", "", "close a counted loop"},
  {50, "UNUSED50", "Unused50", "", "unknown command"},
  {51, "MATH", "Math",
   "0:result:R 1:a:C 2:b:C 3:text:S 4:sin:N 5:asin:N 6:sinh:N 7:cos:N 8:acos:N 9:cosh:N "
   "10:tan:N 11:atan:N 12:atan2:N 13:tanh:N 14:sqrt:N 15:abs:N 16:exp:N 17:log:N 18:log10:N "
   "19:pow:N 20:random:N 21:crc32:N",
   "mathematical functions"},
  {52, "PROJECT", "Project", "0:ints:R 1:floats:R", "placement formula"},
  {53, "MENU", "Menu",
   "0:path:S 1:caption:S 2:order:N 3:visible:N 4:enabled:N 5:checked:N 6:command:N",
   "create or change a menu item"},
  {54, "MENUPOPUP", "MenuPopup", "0:path:S 1:show:N", "show a popup menu"},
  {55, "MENUDEL", "MenuDel", "0:path:S", "delete a menu item"},
  {56, "MENUINFO", "MenuInfo",
   "0:result:R 1:path:S 2:caption:N 3:exists:N 4:order:N 5:visible:N 6:enabled:N "
   "7:checked:N 8:command:N",
   "menu item information"},
  {57, "MENUARGS57", "MenuArgs57", "", "evaluates its arguments only"},
  {58, "MENUARGS58", "MenuArgs58", "", "evaluates its arguments only"},
  {59, "MENUARGS59", "MenuArgs59", "", "evaluates its arguments only"},
  {60, "CURSOR", "Cursor",
   "0:mode:N 1:delay:N 2:showonmove:N 3:showonbutton:N 4:showonwheel:N 5:x:N 6:y:N "
   "7:shape:N 8:hotx:N 9:hoty:N 10:layer:S",
   "mouse cursor"},
  {61, "MOVIE", "Movie", "0:file:S 1:action:N 2:x:N 3:y:N 4:width:N 5:height:N 6:volume:N", "movie"},
  {62, "MOVIECLOSE", "MovieClose", "", "close the movie"},
  {63, "MOVIEINFO", "MovieInfo",
   "0:active:N 1:x:N 2:y:N 3:width:N 4:height:N 5:volume:N 6:kind:S 7:result:R",
   "movie information"},
  {64, "MOVIEARGS", "MovieArgs", "", "evaluates its arguments only"},
  {65, "NOP65", "Nop65", "", "no operation"},
  {66, "REGREAD", "RegRead", "0:key:S 1:value:S 2:result:R", "read a registry string"},
  {67, "RETURN", "Return", "", "return from a routine"},
  {68, "NOP68", "Nop68", "", "no operation"},
  {69, "MESSAGEEND", "MessageEnd", "0:mark:N", "end of a message"},
  {70, "NOP70", "Nop70", "", "no operation"},
  {71, "NOP71", "Nop71", "", "no operation"},
  {72, "NOP72", "Nop72", "", "no operation"},
  {73, "UNUSED73", "Unused73", "", "unknown command"},
  {74, "SAVE", "Save", "0:file:S 1:memno:N 2:dno:N 3:var:R 4:layer:S 5:layerno:N", "write save data"},
  {75, "SAVECLEAR", "SaveClear", "0:flag:N", "discard pending save records"},
  {76, "EVAL", "Eval", "", "evaluates its arguments only"},
  {77, "SOUND", "Sound",
   "0:path:S 1:enabled:N 2:file:S 3:play:N 4:pause:N 5:fade:N 6:start:N 7:loopstart:N "
   "8:end:N 9:loops:N 10:volume:N 11:pan:N 12:pitch:N 13:sync:N",
   "sound"},
  {78, "SOUNDDEL", "SoundDel", "0:path:S", "delete a sound"},
  {79, "SOUNDINFO", "SoundInfo",
   "0:path:S 1:loaded:N 2:enabled:N 3:playing:N 4:paused:N 5:volume:N 6:pan:N 7:pitch:N "
   "8:file:N 9:kind:N 10:start:N 11:loopstart:N 12:end:N 13:loops:N 14:loopsdone:N "
   "15:position:N 16:duration:N 17:channels:N 18:bits:N 19:rate:N 20:level1:N 21:level2:N "
   "22:format:N 23:result:R",
   "sound information"},
  {80, "STRING", "String", "0:decl:C 1:value:S", "declare or re-create a string variable"},
  {81, "SYSTEMSET", "SystemSet",
   "0:noscreensaver:N 1:background:N 2:width:N 3:height:N 4:timer1:N 5:timer2:N 6:timer3:N "
   "7:timer4:N",
   "system settings"},
  {82, "SCRIPTINFO", "ScriptInfo", "0:name:N 1:count:N 2:value:N 3:emote:N 4:no:N 5:result:R",
   "script list information"},
  {83, "TASK", "Task",
   "0:path:S 1:run1:N 2:run2:N 3:order:N 4:p1:N 5:p2:N 6:p3:N 7:p4:N 8:p5:N 9:p6:N 10:p7:N "
   "11:p8:N 12:p9:N 13:p10:N 14:f1:C 15:f2:C 16:f3:C 17:f4:C 18:f5:C 19:f6:C 20:f7:C "
   "21:f8:C 22:f9:C 23:f10:C 34:label:S 35:state:S 37:now:N",
   "start, change or restore a task"},
  {84, "TASKEND", "TaskEnd", "0:path:S", "end a task"},
  {85, "TASKINFO", "TaskInfo",
   "0:path:S 1:result:R 2:exists:N 3:run1:N 4:run2:N 5:order:N 6:file:N 7:script:N 8:line:N "
   "9:rootfile:N 10:rootscript:N 11:rootline:N 12:mark1:N 13:mark2:N 16:blockdepth:N "
   "17:calldepth:N 18:loopdepth:N 19:state:N",
   "task information"},
  {86, "TEXTCLEAR", "TextClear", "1:clear:N", "clear the text buffer"},
  {87, "TRAYICON", "TrayIcon", "0:action:N 1:tip:S 2:icon:S 3:menu:S", "tray icon"},
  {88, "EXPR", "Expr", "", "evaluates its arguments only"},
  {89, "STROP", "StrOp",
   "0:src:R 1:dst:R 2:delete:N 3:substr:N 4:start:N 5:length:N 6:convert:N 7:upper:N "
   "8:upperall:N 9:lower:N 10:lowerall:N 11:wide:N 12:narrow:N 13:resize:N 14:insert:N "
   "15:remove:N",
   "string and array utilities"},
  {90, "VARINFO", "VarInfo",
   "0:src:R 1:result:R 2:type:N 3:charwidth:N 4:dims:N 5:size1:N 6:size2:N 7:size3:N "
   "8:size4:N 9:size5:N 10:size6:N 11:size7:N 12:size8:N 13:length:N 14:find:N 15:min:N "
   "16:int:N 17:float:N 18:text:S 19:from:N 20:to:N",
   "variable information"},
  {91, "WAIT", "Wait", "0:frames:N 1:ms:N", "wait frames or milliseconds"},
  {92, "WINDOW", "Window",
   "0:no:N/28 1:title:S 2:opacity:N 3:visible:N 4:x:N 5:y:N 6:zorder:N 7:width:N 8:height:N "
   "9:showwidth:N 10:showheight:N 11:foreground:N 12:maximizebox:N 13:fullscreen:N "
   "14:minimize:N 15:togglemax:N 16:maxallowed:N 17:minallowed:N 18:closemode:N "
   "19:flashcount:N 20:flashms:N 21:layerset:S 22:menu:S 23:shape:S 24:draglayer:S "
   "25:resizable:N",
   "create or change a window"},
  {93, "WINDOWHIDE", "WindowHide", "0:no:N/28", "hide a sub-window"},
  {94, "WINDOWINFO", "WindowInfo",
   "0:no:N/28 1:result:R 2:exists:N 3:opacity:N 4:visible:N 5:active:N 6:title:N 7:x:N "
   "8:y:N 10:width:N 11:height:N 12:clientwidth:N 13:clientheight:N 14:monitor:N "
   "15:fullscreen:N 16:maximized:N 17:minimized:N",
   "window information"},
  {95, "TEXTADD", "TextAdd", "0:text:C", "append literal text to the text buffer"},
  {96, "CELLIMAGE", "CellImage", "0:path:S 1:no:N 2:file:S 3:picture:N", "cell file picture into a layer"},
  {97, "CELLFREE", "CellFree", "0:path:S 1:no:N", "release a layer's cell file"},
  {98, "CELLINFO", "CellInfo", "0:path:S 1:no:N 2:result:R 3:count:N 4:value1:N 5:value2:N 6:value3:N",
   "cell file information"},
  {99, "TEXTVALUE", "TextValue", "0:value:C", "append a value to the text buffer"},
  {100, "UNUSED100", "Unused100", "", "unknown command"},
  {101, "UNUSED101", "Unused101", "", "unknown command"},
  {102, "UNUSED102", "Unused102", "", "unknown command"},
  {103, "SYSCALL", "Syscall",
   "0:op:N 1:result:R 2:n1:N 3:n2:N 4:n3:N 5:n4:N 22:t1:S 23:t2:S 24:t3:S",
   "system operations"},
  {104, "UNUSED104", "Unused104", "", "unknown command"},
  {105, "UNUSED105", "Unused105", "", "unknown command"},
  {106, "UNUSED106", "Unused106", "", "unknown command"},
  {107, "UNUSED107", "Unused107", "", "unknown command"},
};
// clang-format on

static_assert(sizeof(kCommandRows) / sizeof(kCommandRows[0]) == kCommandCount);

// Splits the text on whitespace and cuts each item at its first two colons; e.g. "0:no:N/28" gives
// id 0, name "no", kind 'N' and range class 28, and an empty text gives an empty vector.
std::vector<ArgDef> ParseArgs(const char *text) {
  std::vector<ArgDef> out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    ArgDef a;
    // The second colon is searched for only after the first, so the name can't swallow the kind.
    std::size_t c1 = item.find(':'), c2 = item.find(':', c1 + 1);
    // std::stoi reads the leading digits and throws std::invalid_argument when the id part has
    // none.
    a.id = std::stoi(item.substr(0, c1));
    a.name = item.substr(c1 + 1, c2 - c1 - 1);
    std::string kind = item.substr(c2 + 1);
    // Only the first character of the kind part is kept; anything after it other than a "/" suffix
    // is ignored.
    a.kind = kind[0];
    std::size_t slash = kind.find('/');
    // Without a "/" suffix the range class keeps ArgDef's default.
    if (slash != std::string::npos) a.range_class = std::stoi(kind.substr(slash + 1));
    out.push_back(a);
  }
  return out;
}

// Builds ids first through last inclusive, each named prefix plus its id; Numbered(0, 99, "a",
// 'N') gives a0 through a99, 100 entries.
std::vector<ArgDef> Numbered(int first, int last, const char *prefix, char kind) {
  std::vector<ArgDef> out;
  for (int id = first; id <= last; ++id)
    out.push_back({id, prefix + std::to_string(id), kind, 0, true});
  return out;
}

} // namespace

// The table is built by the lambda on the first call only; C++ makes that initialisation run once
// even with concurrent callers, and every call returns the same vector.
const std::vector<CommandDef> &CommandDefinitions() {
  static const std::vector<CommandDef> table = [] {
    std::vector<CommandDef> t;
    // Rows are converted in order, so each command's index in the vector equals its row position.
    for (const CommandRow &r : kCommandRows)
      t.push_back({r.code, r.name, r.ident, ParseArgs(r.args), r.summary});
    // CALL: id 0 label; 1-16 integer, 17-32 floating (code), 33-48 string arguments.
    auto &call = t[34].args;
    // CALL's row lists no arguments, so this is its whole list; the label gets no fifth member and
    // keeps ArgDef's default there.
    call.push_back({0, "label", 'S', 0});
    // i1 through i16 take ids 1 to 16, f1 through f16 ids 17 to 32 and s1 through s16 ids 33 to
    // 48, the same split ValueArgumentKind's fallback uses for CALL.
    for (int i = 1; i <= 16; ++i)
      call.push_back({i, "i" + std::to_string(i), 'N', 0, true});
    for (int i = 1; i <= 16; ++i)
      call.push_back({16 + i, "f" + std::to_string(i), 'C', 0, true});
    for (int i = 1; i <= 16; ++i)
      call.push_back({32 + i, "s" + std::to_string(i), 'S', 0, true});
    // RETURN: ids 0-15 integer, 16-31 floating (code), 32-47 string results.
    auto &ret = t[67].args;
    // RETURN has no label, so its ids start at 0: i1 is id 0, f1 id 16 and s16 id 47, one below
    // each CALL name's id.
    for (int i = 1; i <= 16; ++i)
      ret.push_back({i - 1, "i" + std::to_string(i), 'N', 0, true});
    for (int i = 1; i <= 16; ++i)
      ret.push_back({15 + i, "f" + std::to_string(i), 'C', 0, true});
    for (int i = 1; i <= 16; ++i)
      ret.push_back({31 + i, "s" + std::to_string(i), 'S', 0, true});
    // ERRORSWITCH: id k is the switch of command k - 2, named after that command.
    for (int id = 3; id <= 99; ++id) {
      std::string n = t[id - 2].name;
      // Lower-casing goes through unsigned char because std::tolower is undefined for negative
      // char values other than EOF.
      for (auto &ch : n)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The switches are appended to ERRORSWITCH's own row, which lists no arguments of its own.
      t[14].args.push_back({id, n, 'N', 0, true});
    }
    // Commands that evaluate whatever they are given.
    t[15].args = Numbered(0, 99, "a", 'N');
    // These assignments replace whatever the rows parsed; each of these rows has an empty argument
    // text, so any id from 0 to 99 is accepted as a numeric argument.
    t[76].args = Numbered(0, 99, "a", 'N');
    // Together with 15 and 76, these are every row whose summary says it only evaluates its
    // arguments.
    for (int code : {57, 58, 59, 64, 88})
      t[code].args = Numbered(0, 99, "a", 'N');
    return t;
  }();
  return table;
}

// Lists the op numbers accepted by SYSCALL's op argument, in ascending order with gaps; T1 to T3
// and N1 to N4 in the descriptions are SYSCALL's t1 to t3 and n1 to n4 arguments.
const std::vector<SyscallOpSpec> &SyscallOperations() {
  static const std::vector<SyscallOpSpec> ops = {
      {1, "Version", "result = the engine's version number"},
      {2, "ShowText", "message box \"= %s\" with T1"},
      {10, "Withdrawn10", "withdrawn: message box \"COM:10 Deleted.\""},
      {12, "ExtractFile", "write the game file T1 to the disk file T2"},
      {15, "WriteLine", "create or overwrite the file T1 with T2 and a line break"},
      {21, "ListFolder", "list the folder T1 into the file list"},
      {30, "Withdrawn30", "withdrawn: message box \"COM:30 Deleted.\""},
      {31, "Withdrawn31", "withdrawn: message box \"COM:31 Deleted.\""},
      {32, "ChangeFolder", "change the current folder to T1"},
      {33, "DeleteUserKey", "delete the value T2 of the user key T1, then the key"},
      {34, "FreeSpace", "result = free bytes on the drive of T1"},
      {36, "DeleteMachineValue", "delete the value T2 of the machine key T1"},
      {37, "DeleteMachineKey", "delete the machine key T1"},
      {38, "IsAdministrator", "result = 1 when the user is an administrator"},
      {51, "DeleteDebugLog", "delete debuglog.txt"},
      {52, "AppendDebugLog", "append T1 to debuglog.txt"},
      {80, "CaptureOn", "development capture mode of the GPU presenter on"},
      {81, "CaptureOff", "development capture mode of the GPU presenter off"},
      {90, "RedrawDesktop", "redraw the whole desktop"},
      {100, "HideMainWindow", "hide the main window"},
      {110, "ShowMainWindow", "show the main window"},
      {120, "OpenInBrowser", "open T1 with the web browser"},
      {10102, "EditCreate", "create the script edit field with text T1 at N1, N2, size N3 x N4"},
      {10103, "EditClose", "close the script edit field"},
      {10104, "EditSetText", "set the text of the script edit field to T1"},
      {10105, "EditGetText", "result = the text of the script edit field"},
      {10201, "CommentDialog", "comment dialog with the text T1; result = 1 for OK"},
      {10205, "CommentText", "result = the comment text"},
      {20005, "EditFocus", "give the script edit field the keyboard focus"},
      {20006, "EditUnfocus", "take the keyboard focus from the script edit field"},
      {20011, "ResumeOnActivateOn", "set the resume-on-activation option"},
      {20012, "ResumeOnActivateOff", "clear the resume-on-activation option"},
      {20013, "HoldTimers", "hold the script timers"},
      {20014, "ReleaseTimers", "release the script timers"},
      {20021, "Zero", "result = 0"},
      {21000, "SelectFolder", "folder selection dialog, title T2, initial folder T1"},
      {21031, "SystemFolder", "result = the system folder path"},
  };
  // Built once on first use like the command table and returned by reference, so callers must not
  // keep copies expecting them to track changes.
  return ops;
}

} // namespace zn
