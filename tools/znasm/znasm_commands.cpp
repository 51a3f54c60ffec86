// The command table: every command code with its name and its arguments by id. This one table
// writes znc.zbn, drives the assembler's argument names and generates the language reference.
//
// Argument lists are written "id:name:kind" separated by spaces, with kind N (number),
// S (string), C (code: the handler evaluates the bytecode itself or the descriptor carries a
// jump target) or R (a variable the command reads or writes; numeric kind in znc.zbn), and an
// optional "/class" range class. Argument names are lower case and unique per command.
#include "znasm_core.h"

#include <sstream>

namespace zn::znasm {

namespace {

struct Row {
  int code;
  const char *name;
  const char *args;
  const char *summary;
};

// clang-format off
const Row kRows[] = {
  {0, "NOP", "", "no operation"},
  {1, "LAYER",
   "0:path:S 1:no:N 2:visible:N 3:opacity:N 4:x:N 5:y:N 6:order:N 7:saturation:N 8:tone:N "
   "9:width:N 10:height:N 24:texflag:N 25:upload:N 26:capture:N 27:gpustep:N 28:finex:N "
   "29:finey:N 30:zoomx:N 31:zoomy:N 32:rotx:N 33:roty:N 34:rotz:N 35:centerx:N 36:centery:N "
   "37:place1:N 38:place2:N 39:place3:N 40:saturation2:N 41:tone2:N 42:gpubyte:N "
   "43:crossfadepath:S 44:crossfade:N 45:gpuflag:N 46:image:S 47:alias:S 48:alphafrom:S "
   "50:maskpos:N 51:mask:S 52:maskno:N 53:masksoft:N 54:blend:N 56:tag1:N 57:tag2:N",
   "create or change a layer"},
  {2, "LAYEROP",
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
  {3, "LAYERDEL", "0:path:S 1:no:N", "delete a layer or group"},
  {4, "LAYERINFO",
   "0:path:S 1:no:N 2:exists:N 3:visible:N 4:opacity:N 5:x:N 6:y:N 7:order:N 9:maskpos:N "
   "10:mask:N 11:masksoft:N 12:blend:N 13:width:N 14:height:N 15:zoomx:N 16:zoomy:N "
   "17:place1:N 18:place2:N 19:place3:N 20:gpukind:N 21:colorat:N 22:alphaat:N 23:pixelat:N "
   "24:color:N 25:bounds:N 26:tag1:N 27:tag2:N 28:findtag:N 30:childname:N 31:childisgroup:N "
   "32:nth:N 33:result:R 34:px:N 35:py:N",
   "read a layer property"},
  {5, "CLIPBOARDSET", "0:flag:N 1:text:S", "put text on the clipboard"},
  {6, "CLIPBOARDGET", "0:flag:N 1:result:R", "read the clipboard text"},
  {7, "CSVREAD", "0:file:S 1:result:R", "read a CSV file into a string array"},
  {8, "CSVCOUNT", "0:file:S 1:flag:N 2:result:R", "count the fields of a CSV file"},
  {9, "NOP9", "", "no operation"},
  {10, "MESSAGEBOX",
   "0:title:S 1:text:S 9:input:S 10:inputresult:R 11:result:R 13:okcancel:N 14:yesno:N "
   "15:yesnocancel:N 16:inputbox:N 17:limit:N 18:default:N 19:icon:N 20:skip:N",
   "message box or input box"},
  {11, "ELSE", "0:cond:C 1:false:C", "else / else-if of a conditional block"},
  {12, "EMOTE",
   "0:path:S 1:no:N 2:propa:N 3:propb:N 4:propc:N 5:color:N 6:color1:N 7:color2:N 8:color3:N "
   "9:color4:N 10:color5:N 11:skip:N 12:timeline:S 13:play:N 14:time:N 15:names:R "
   "16:values:R 17:count:N",
   "animation player control"},
  {13, "END", "0:restart:N", "end the program"},
  {14, "ERRORSWITCH", "", "missing-target error switches per command"},
  {15, "ARGS", "", "evaluates its arguments only"},
  {16, "UNUSED16", "", "unknown command"},
  {17, "UNUSED17", "", "unknown command"},
  {18, "UNUSED18", "", "unknown command"},
  {19, "UNUSED19", "", "unknown command"},
  {20, "FILE",
   "0:file:S 1:dest:S 2:folder:S 3:mkdir:N 4:copy:N 5:delete:N 6:open:N 7:openwait:N "
   "8:params:S 9:quality:N 10:layer:S 11:layerno:N 12:bmp:N 13:png:N 14:jpeg:N "
   "15:preloadimage:N 16:preloadsound:N",
   "file and folder operations"},
  {21, "FILEQUERY",
   "0:folder:S 1:file:S 2:image:S 3:sound:S 4:exists:N 5:size:N 6:program:N 7:result:R",
   "file information"},
  {22, "FLASH", "0:file:S 1:action:N 2:x:N 3:y:N 4:width:N 5:height:N 6:tag:N",
   "Flash animation"},
  {23, "FLASHCLOSE", "", "close the Flash animation"},
  {24, "FLASHINFO",
   "0:playing:N 1:state:N 2:x:N 3:y:N 4:width:N 5:height:N 6:frame:N 7:tag:N 8:frames:N "
   "9:result:R",
   "Flash information"},
  {25, "FLOAT", "0:decl:C 1:value:C", "declare or re-create a floating variable"},
  {26, "FONT",
   "0:slot:N 1:face:N 2:facename:S 3:antialias:N 4:color:N 5:color2:N 6:gradient:N "
   "7:rotation:N 8:opaque:N 9:size:N 10:height:N 11:bold:N",
   "font slot settings"},
  {27, "TEXTINFO",
   "0:face:N 1:facename:N 2:antialias:N 3:color:N 4:color2:N 5:gradient:N 6:rotation:N "
   "7:opaque:N 8:size:N 9:height:N 10:bold:N 11:facecount:N 12:zero:N 13:nonjapanese:N "
   "14:charwidth:N 15:charheight:N 17:text:S 18:result:R",
   "text settings information"},
  {28, "FRAMERATE", "0:rate:N 1:skip:N", "frame rate"},
  {29, "UNUSED29", "", "unknown command"},
  {30, "UNUSED30", "", "unknown command"},
  {31, "UNUSED31", "", "unknown command"},
  {32, "UNUSED32", "", "unknown command"},
  {33, "GOTO", "0:label:S", "jump to a label"},
  {34, "CALL", "", "call a labelled routine"},
  {35, "IF", "0:cond:C 1:false:C 2:end:C", "open a conditional block"},
  {36, "BLOCKEXIT", "", "leave the current branch"},
  {37, "BREAK", "0:levels:N", "leave blocks"},
  {38, "CONTINUE", "0:levels:N", "re-test an enclosing block"},
  {39, "BLOCKEND", "", "close a conditional block"},
  {40, "INPUTSET", "0:keyboard:N 1:joystick:N 2:mouse:N", "input switches"},
  {41, "INT", "0:decl:C 1:value:N", "declare or re-create an integer variable"},
  {42, "NOP42", "", "no operation"},
  {43, "LABELEXISTS", "0:label:S 1:result:R 2:test:N", "test whether a label exists"},
  {44, "LET", "0:target:R 1:value:C", "assignment"},
  {45, "LOAD", "0:file:S 1:memno:N 2:dno:N 3:var:R 4:layer:S 5:layerno:N", "read save data"},
  {46, "LOOP", "0:count:C 1:end:C", "open a counted loop"},
  {47, "LOOPBREAK", "0:levels:N", "leave counted loops"},
  {48, "LOOPCONTINUE", "0:levels:N", "next iteration of a counted loop"},
  {49, "LOOPEND", "", "close a counted loop"},
  {50, "UNUSED50", "", "unknown command"},
  {51, "MATH",
   "0:result:R 1:a:C 2:b:C 3:text:S 4:sin:N 5:asin:N 6:sinh:N 7:cos:N 8:acos:N 9:cosh:N "
   "10:tan:N 11:atan:N 12:atan2:N 13:tanh:N 14:sqrt:N 15:abs:N 16:exp:N 17:log:N 18:log10:N "
   "19:pow:N 20:random:N 21:crc32:N",
   "mathematical functions"},
  {52, "PROJECT", "0:ints:R 1:floats:R", "placement formula"},
  {53, "MENU",
   "0:path:S 1:caption:S 2:order:N 3:visible:N 4:enabled:N 5:checked:N 6:command:N",
   "create or change a menu item"},
  {54, "MENUPOPUP", "0:path:S 1:show:N", "show a popup menu"},
  {55, "MENUDEL", "0:path:S", "delete a menu item"},
  {56, "MENUINFO",
   "0:result:R 1:path:S 2:caption:N 3:exists:N 4:order:N 5:visible:N 6:enabled:N "
   "7:checked:N 8:command:N",
   "menu item information"},
  {57, "MENUARGS57", "", "evaluates its arguments only"},
  {58, "MENUARGS58", "", "evaluates its arguments only"},
  {59, "MENUARGS59", "", "evaluates its arguments only"},
  {60, "CURSOR",
   "0:mode:N 1:delay:N 2:showonmove:N 3:showonbutton:N 4:showonwheel:N 5:x:N 6:y:N "
   "7:shape:N 8:hotx:N 9:hoty:N 10:layer:S",
   "mouse cursor"},
  {61, "MOVIE", "0:file:S 1:action:N 2:x:N 3:y:N 4:width:N 5:height:N 6:volume:N", "movie"},
  {62, "MOVIECLOSE", "", "close the movie"},
  {63, "MOVIEINFO",
   "0:active:N 1:x:N 2:y:N 3:width:N 4:height:N 5:volume:N 6:kind:S 7:result:R",
   "movie information"},
  {64, "MOVIEARGS", "", "evaluates its arguments only"},
  {65, "NOP65", "", "no operation"},
  {66, "REGREAD", "0:key:S 1:value:S 2:result:R", "read a registry string"},
  {67, "RETURN", "", "return from a routine"},
  {68, "NOP68", "", "no operation"},
  {69, "MESSAGEEND", "0:mark:N", "end of a message"},
  {70, "NOP70", "", "no operation"},
  {71, "NOP71", "", "no operation"},
  {72, "NOP72", "", "no operation"},
  {73, "UNUSED73", "", "unknown command"},
  {74, "SAVE", "0:file:S 1:memno:N 2:dno:N 3:var:R 4:layer:S 5:layerno:N", "write save data"},
  {75, "SAVECLEAR", "0:flag:N", "discard pending save records"},
  {76, "EVAL", "", "evaluates its arguments only"},
  {77, "SOUND",
   "0:path:S 1:enabled:N 2:file:S 3:play:N 4:pause:N 5:fade:N 6:start:N 7:loopstart:N "
   "8:end:N 9:loops:N 10:volume:N 11:pan:N 12:pitch:N 13:sync:N",
   "sound"},
  {78, "SOUNDDEL", "0:path:S", "delete a sound"},
  {79, "SOUNDINFO",
   "0:path:S 1:loaded:N 2:enabled:N 3:playing:N 4:paused:N 5:volume:N 6:pan:N 7:pitch:N "
   "8:file:N 9:kind:N 10:start:N 11:loopstart:N 12:end:N 13:loops:N 14:loopsdone:N "
   "15:position:N 16:duration:N 17:channels:N 18:bits:N 19:rate:N 20:level1:N 21:level2:N "
   "22:format:N 23:result:R",
   "sound information"},
  {80, "STRING", "0:decl:C 1:value:S", "declare or re-create a string variable"},
  {81, "SYSTEMSET",
   "0:noscreensaver:N 1:background:N 2:width:N 3:height:N 4:timer1:N 5:timer2:N 6:timer3:N "
   "7:timer4:N",
   "system settings"},
  {82, "SCRIPTINFO", "0:name:N 1:count:N 2:value:N 3:emote:N 4:no:N 5:result:R",
   "script list information"},
  {83, "TASK",
   "0:path:S 1:run1:N 2:run2:N 3:order:N 4:p1:N 5:p2:N 6:p3:N 7:p4:N 8:p5:N 9:p6:N 10:p7:N "
   "11:p8:N 12:p9:N 13:p10:N 14:f1:C 15:f2:C 16:f3:C 17:f4:C 18:f5:C 19:f6:C 20:f7:C "
   "21:f8:C 22:f9:C 23:f10:C 34:label:S 35:state:S 37:now:N",
   "start, change or restore a task"},
  {84, "TASKEND", "0:path:S", "end a task"},
  {85, "TASKINFO",
   "0:path:S 1:result:R 2:exists:N 3:run1:N 4:run2:N 5:order:N 6:file:N 7:script:N 8:line:N "
   "9:rootfile:N 10:rootscript:N 11:rootline:N 12:mark1:N 13:mark2:N 16:blockdepth:N "
   "17:calldepth:N 18:loopdepth:N 19:state:N",
   "task information"},
  {86, "TEXTCLEAR", "1:clear:N", "clear the text buffer"},
  {87, "TRAYICON", "0:action:N 1:tip:S 2:icon:S 3:menu:S", "tray icon"},
  {88, "EXPR", "", "evaluates its arguments only"},
  {89, "STROP",
   "0:src:R 1:dst:R 2:delete:N 3:substr:N 4:start:N 5:length:N 6:convert:N 7:upper:N "
   "8:upperall:N 9:lower:N 10:lowerall:N 11:wide:N 12:narrow:N 13:resize:N 14:insert:N "
   "15:remove:N",
   "string and array utilities"},
  {90, "VARINFO",
   "0:src:R 1:result:R 2:type:N 3:charwidth:N 4:dims:N 5:size1:N 6:size2:N 7:size3:N "
   "8:size4:N 9:size5:N 10:size6:N 11:size7:N 12:size8:N 13:length:N 14:find:N 15:min:N "
   "16:int:N 17:float:N 18:text:S 19:from:N 20:to:N",
   "variable information"},
  {91, "WAIT", "0:frames:N 1:ms:N", "wait frames or milliseconds"},
  {92, "WINDOW",
   "0:no:N/28 1:title:S 2:opacity:N 3:visible:N 4:x:N 5:y:N 6:zorder:N 7:width:N 8:height:N "
   "9:showwidth:N 10:showheight:N 11:foreground:N 12:maximizebox:N 13:fullscreen:N "
   "14:minimize:N 15:togglemax:N 16:maxallowed:N 17:minallowed:N 18:closemode:N "
   "19:flashcount:N 20:flashms:N 21:layerset:S 22:menu:S 23:shape:S 24:draglayer:S "
   "25:resizable:N",
   "create or change a window"},
  {93, "WINDOWHIDE", "0:no:N/28", "hide a sub-window"},
  {94, "WINDOWINFO",
   "0:no:N/28 1:result:R 2:exists:N 3:opacity:N 4:visible:N 5:active:N 6:title:N 7:x:N "
   "8:y:N 10:width:N 11:height:N 12:clientwidth:N 13:clientheight:N 14:monitor:N "
   "15:fullscreen:N 16:maximized:N 17:minimized:N",
   "window information"},
  {95, "TEXTADD", "0:text:C", "append literal text to the text buffer"},
  {96, "CELLIMAGE", "0:path:S 1:no:N 2:file:S 3:picture:N", "cell file picture into a layer"},
  {97, "CELLFREE", "0:path:S 1:no:N", "release a layer's cell file"},
  {98, "CELLINFO", "0:path:S 1:no:N 2:result:R 3:count:N 4:value1:N 5:value2:N 6:value3:N",
   "cell file information"},
  {99, "TEXTVALUE", "0:value:C", "append a value to the text buffer"},
  {100, "UNUSED100", "", "unknown command"},
  {101, "UNUSED101", "", "unknown command"},
  {102, "UNUSED102", "", "unknown command"},
  {103, "SYSCALL",
   "0:op:N 1:result:R 2:n1:N 3:n2:N 4:n3:N 5:n4:N 22:t1:S 23:t2:S 24:t3:S",
   "system operations"},
  {104, "UNUSED104", "", "unknown command"},
  {105, "UNUSED105", "", "unknown command"},
  {106, "UNUSED106", "", "unknown command"},
  {107, "UNUSED107", "", "unknown command"},
};
// clang-format on

std::vector<ArgSpec> ParseArgs(const char *text) {
  std::vector<ArgSpec> out;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    ArgSpec a;
    std::size_t c1 = item.find(':'), c2 = item.find(':', c1 + 1);
    a.id = std::stoi(item.substr(0, c1));
    a.name = item.substr(c1 + 1, c2 - c1 - 1);
    std::string kind = item.substr(c2 + 1);
    a.kind = kind[0];
    std::size_t slash = kind.find('/');
    if (slash != std::string::npos) a.range_class = std::stoi(kind.substr(slash + 1));
    out.push_back(a);
  }
  return out;
}

std::vector<ArgSpec> Numbered(int first, int last, const char *prefix, char kind) {
  std::vector<ArgSpec> out;
  for (int id = first; id <= last; ++id)
    out.push_back({id, prefix + std::to_string(id), kind, 0});
  return out;
}

} // namespace

const std::vector<CommandSpec> &CommandTable() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> t;
    for (const Row &r : kRows)
      t.push_back({r.code, r.name, ParseArgs(r.args), r.summary});
    // CALL: id 0 label; 1-16 integer, 17-32 floating (code), 33-48 string arguments.
    auto &call = t[34].args;
    call.push_back({0, "label", 'S', 0});
    for (int i = 1; i <= 16; ++i)
      call.push_back({i, "i" + std::to_string(i), 'N', 0});
    for (int i = 1; i <= 16; ++i)
      call.push_back({16 + i, "f" + std::to_string(i), 'C', 0});
    for (int i = 1; i <= 16; ++i)
      call.push_back({32 + i, "s" + std::to_string(i), 'S', 0});
    // RETURN: ids 0-15 integer, 16-31 floating (code), 32-47 string results.
    auto &ret = t[67].args;
    for (int i = 1; i <= 16; ++i)
      ret.push_back({i - 1, "i" + std::to_string(i), 'N', 0});
    for (int i = 1; i <= 16; ++i)
      ret.push_back({15 + i, "f" + std::to_string(i), 'C', 0});
    for (int i = 1; i <= 16; ++i)
      ret.push_back({31 + i, "s" + std::to_string(i), 'S', 0});
    // ERRORSWITCH: id k is the switch of command k - 2, named after that command.
    for (int id = 3; id <= 99; ++id) {
      std::string n = t[id - 2].name;
      for (auto &ch : n)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      t[14].args.push_back({id, n, 'N', 0});
    }
    // Commands that evaluate whatever they are given.
    t[15].args = Numbered(0, 99, "a", 'N');
    t[76].args = Numbered(0, 99, "a", 'N');
    for (int code : {57, 58, 59, 64, 88})
      t[code].args = Numbered(0, 99, "a", 'N');
    return t;
  }();
  return table;
}

std::vector<std::uint8_t> KeyCodeTable() {
  // Script key numbers: 0 any key, 1-6 mouse (left, right, middle, wheel forward, wheel
  // backward, moved), 7-123 the 117 sampled keyboard keys in the engine's order, 124 the
  // code the system reports beside the mouse keys.
  std::vector<std::uint8_t> t = {0, 1, 2, 4, 5, 6, 7};
  const int ranges[][2] = {{8, 9},     {13, 13},   {16, 19},  {27, 27},   {32, 40},
                           {44, 57},   {65, 90},   {96, 135}, {144, 145}, {160, 165},
                           {186, 192}, {219, 222}, {226, 226}};
  for (const auto &r : ranges)
    for (int c = r[0]; c <= r[1]; ++c)
      t.push_back(static_cast<std::uint8_t>(c));
  t.push_back(3);
  t.resize(256, 0);
  return t;
}

} // namespace zn::znasm
