// Input: XInput and joystick arithmetic, POV hats as directions, the virtual-key rows of
// Japanese and other keyboard layouts, keyboard folding through the pad key tables and
// their setter and getter, and the public reads (keys, pads, mouse buttons, wheels and
// positions in letterboxed full screen) and the cursor's visibility over a scripted back
// end.
#include "KrGraphics.h"
#include "KrInput.h"
#include "KrLog.h"
#include "KrSystem.h"
#include "KrWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace Korin;

namespace {

// ---- XInput controllers --------------------------------------------------------------

struct XInputCase {
    // Becomes part of the test's name, so it must be unique among the cases and use only letters,
    // digits or underscores, as GoogleTest requires.
    const char* name;
    XInputRawState raw;
    // Expected axis values on the scale -1000 to 1000, then the expected first hat: -1 when
    // centred, otherwise an angle in hundredths of a degree, clockwise from up. So 9000 is right
    // and 31500 is up and left.
    int x, y, z, rx, ry, pov0;
    // Expected result of PadStateToBits. The four directions take the low four bits and button n
    // takes bit n + 3, so A, B, X and Y together give 0xF0 and the two thumb buttons, 9 and 10,
    // give 0x3000.
    int bits;
};

// Takes plain ints so that the case table can hold values such as -32768 without narrowing errors.
// The casts drop whatever does not fit, so triggers must stay within 0 to 255 and sticks within
// -32768 to 32767. The right stick is centred when left out.
XInputRawState XRaw(uint16_t buttons, int lt, int rt, int lx, int ly, int rx = 0, int ry = 0) {
    XInputRawState s{};
    s.Buttons = buttons;
    s.LeftTrigger = static_cast<uint8_t>(lt);
    s.RightTrigger = static_cast<uint8_t>(rt);
    s.ThumbLX = static_cast<int16_t>(lx);
    s.ThumbLY = static_cast<int16_t>(ly);
    s.ThumbRX = static_cast<int16_t>(rx);
    s.ThumbRY = static_cast<int16_t>(ry);
    return s;
}

class XInputMapping : public ::testing::TestWithParam<XInputCase> {};

// Runs one raw state through both stages, MapXInputState and then PadStateToBits, so each row
// fixes the scaled axes as well as the bits made from them. Vertical axes change sign on the way:
// XInput counts up as positive, the pad state counts down as positive. In the HalfWay row a raw Y
// of 22000 gives (22000 - 11468) * 1000 / 21299 = 494, stored as -494, which sets the up bit.
TEST_P(XInputMapping, GivesThePadStateAndBits) {
    const XInputCase& c = GetParam();
    PadState s;
    // Filled with junk first, so that a field the mapping forgets to write shows up as a wrong
    // value instead of passing as a lucky zero.
    std::memset(&s, 0x55, sizeof s);
    MapXInputState(c.raw, DEFAULT_DEAD_ZONE, &s);
    EXPECT_EQ(s.X, c.x);
    EXPECT_EQ(s.Y, c.y);
    EXPECT_EQ(s.Z, c.z);
    EXPECT_EQ(s.Rx, c.rx);
    EXPECT_EQ(s.Ry, c.ry);
    // XInput has no source for this axis or for the sliders, so they must be written as 0 and not
    // left as they were.
    EXPECT_EQ(s.Rz, 0);
    EXPECT_EQ(s.Slider[0], 0);
    EXPECT_EQ(s.POV[0], c.pov0);
    // An XInput pad has a single D-pad. The hats after the first must read as centred, which is
    // -1, because 0 would mean pushed up.
    EXPECT_EQ(s.POV[1], -1);
    EXPECT_EQ(s.POV[3], -1);
    EXPECT_EQ(PadStateToBits(s), c.bits);
}

// The stick dead zone is 22937 * 32767 / 65536 = 11468 raw units, the trigger one 89.
INSTANTIATE_TEST_SUITE_P(
    States, XInputMapping,
    ::testing::Values(
        XInputCase{"Centre", XRaw(0, 0, 0, 0, 0), 0, 0, 0, 0, 0, -1, 0},
        XInputCase{"Extremes", XRaw(0, 0, 0, -32768, 32767, 32767, -32768), -1000, -1000, 0, 1000, 1000, -1,
                   PAD_BIT_LEFT | PAD_BIT_UP},
        XInputCase{"OtherExtremes", XRaw(0, 0, 0, 32767, -32768, -32768, 32767), 1000, 1000, 0, -1000, -1000,
                   -1, PAD_BIT_RIGHT | PAD_BIT_DOWN},
        XInputCase{"NearlyFullNegative", XRaw(0, 0, 0, -32767, 0), -1000, 0, 0, 0, 0, -1, PAD_BIT_LEFT},
        XInputCase{"EdgeOfDeadZone", XRaw(0, 0, 0, 11468, -11468), 0, 0, 0, 0, 0, -1, 0},
        // (11489 - 11468) * 1000 / 21299 truncates to 0; one more raw unit gives 1.
        XInputCase{"StillZeroAfterScaling", XRaw(0, 0, 0, 11489, 0), 0, 0, 0, 0, 0, -1, 0},
        XInputCase{"FirstStepOut", XRaw(0, 0, 0, 11490, -11490), 1, 1, 0, 0, 0, -1,
                   PAD_BIT_RIGHT | PAD_BIT_DOWN},
        XInputCase{"HalfWay", XRaw(0, 0, 0, 22000, 22000, -22000, -22000), 494, -494, 0, -494, 494, -1,
                   PAD_BIT_RIGHT | PAD_BIT_UP},
        XInputCase{"LeftTrigger", XRaw(0, 255, 0, 0, 0), 0, 0, 1000, 0, 0, -1, 0},
        XInputCase{"RightTrigger", XRaw(0, 0, 255, 0, 0), 0, 0, -1000, 0, 0, -1, 0},
        XInputCase{"BothTriggersCancel", XRaw(0, 255, 255, 0, 0), 0, 0, 0, 0, 0, -1, 0},
        XInputCase{"TriggerInDeadZone", XRaw(0, 89, 0, 0, 0), 0, 0, 0, 0, 0, -1, 0},
        XInputCase{"TriggerHalfWay", XRaw(0, 172, 0, 0, 0), 0, 0, 500, 0, 0, -1, 0},
        // The D-pad moves POV 0 only; it sets no direction bit.
        XInputCase{"DpadUp", XRaw(XINPUT_BUTTON_DPAD_UP, 0, 0, 0, 0), 0, 0, 0, 0, 0, 0, 0},
        XInputCase{"DpadUpRight", XRaw(XINPUT_BUTTON_DPAD_UP | XINPUT_BUTTON_DPAD_RIGHT, 0, 0, 0, 0), 0, 0, 0,
                   0, 0, 4500, 0},
        XInputCase{"DpadRight", XRaw(XINPUT_BUTTON_DPAD_RIGHT, 0, 0, 0, 0), 0, 0, 0, 0, 0, 9000, 0},
        XInputCase{"DpadDownRight", XRaw(XINPUT_BUTTON_DPAD_DOWN | XINPUT_BUTTON_DPAD_RIGHT, 0, 0, 0, 0), 0, 0,
                   0, 0, 0, 13500, 0},
        XInputCase{"DpadDown", XRaw(XINPUT_BUTTON_DPAD_DOWN, 0, 0, 0, 0), 0, 0, 0, 0, 0, 18000, 0},
        XInputCase{"DpadDownLeft", XRaw(XINPUT_BUTTON_DPAD_DOWN | XINPUT_BUTTON_DPAD_LEFT, 0, 0, 0, 0), 0, 0, 0,
                   0, 0, 22500, 0},
        XInputCase{"DpadLeft", XRaw(XINPUT_BUTTON_DPAD_LEFT, 0, 0, 0, 0), 0, 0, 0, 0, 0, 27000, 0},
        XInputCase{"DpadUpLeft", XRaw(XINPUT_BUTTON_DPAD_UP | XINPUT_BUTTON_DPAD_LEFT, 0, 0, 0, 0), 0, 0, 0, 0,
                   0, 31500, 0},
        XInputCase{"DpadUpAndDownCancel", XRaw(XINPUT_BUTTON_DPAD_UP | XINPUT_BUTTON_DPAD_DOWN, 0, 0, 0, 0), 0,
                   0, 0, 0, 0, -1, 0},
        XInputCase{"FaceButtons", XRaw(XINPUT_BUTTON_A | XINPUT_BUTTON_B | XINPUT_BUTTON_X | XINPUT_BUTTON_Y, 0, 0, 0, 0),
                   0, 0, 0, 0, 0, -1, 0xF0},
        XInputCase{"ShouldersBackStart",
                   XRaw(XINPUT_BUTTON_LEFT_SHOULDER | XINPUT_BUTTON_RIGHT_SHOULDER | XINPUT_BUTTON_BACK |
                            XINPUT_BUTTON_START,
                        0, 0, 0, 0),
                   0, 0, 0, 0, 0, -1, 0xF00},
        XInputCase{"Thumbs", XRaw(XINPUT_BUTTON_LEFT_THUMB | XINPUT_BUTTON_RIGHT_THUMB, 0, 0, 0, 0), 0, 0, 0, 0, 0,
                   -1, 0x3000},
        XInputCase{"StartAlone", XRaw(XINPUT_BUTTON_START, 0, 0, 0, 0), 0, 0, 0, 0, 0, -1, PAD_BIT_BUTTON8}),
    [](const ::testing::TestParamInfo<XInputCase>& info) { return std::string(info.param.name); });

// ---- multimedia joysticks ------------------------------------------------------------

struct AxisCase {
    // Raw axis position as the joystick reports it: 0 is one end, 0x8000 the centre and 0xFFFF the
    // other end. The last case goes one past the range, to 0x10000, and must still give 1000.
    uint32_t raw;
    int expected;
};

class JoystickAxisValues : public ::testing::TestWithParam<AxisCase> {};

// Outside the dead band the distance from its edge is scaled to 1000 and truncated. Below it,
// 10650 gives (21300 - 10650) * 1000 / 21300 = 500, negative. Above it, 44259 gives 23 * 1000 /
// 21299 = 1, while 44237, a single unit out, still truncates to 0. The two sides differ by one
// unit in length, 21300 and 21299, so they need their own cases.
TEST_P(JoystickAxisValues, FollowTheDeadZoneFormula) {
    EXPECT_EQ(JoystickAxis(GetParam().raw, DEFAULT_DEAD_ZONE), GetParam().expected) << GetParam().raw;
}

// h = 22937 / 2 = 11468; the dead band is 0x8000 - h = 21300 up to 0x8000 + h = 44236.
INSTANTIATE_TEST_SUITE_P(Raw, JoystickAxisValues,
                         ::testing::Values(AxisCase{0, -1000}, AxisCase{0x7FFF, 0}, AxisCase{0xFFFF, 1000},
                                           AxisCase{1, -999}, AxisCase{0xFFFE, 999}, AxisCase{10650, -500},
                                           AxisCase{21299, 0}, AxisCase{21300, 0}, AxisCase{0x8000, 0},
                                           AxisCase{44236, 0}, AxisCase{44237, 0}, AxisCase{44259, 1},
                                           AxisCase{54886, 500}, AxisCase{0x10000, 1000}));

// Maps the same raw axes twice, with the second argument 0 and then 1. The raw values sit at the
// ends of the range on purpose: an axis that was read gives -1000 or 1000, so a 0 in the result
// proves that it was left out and was not merely centred.
TEST(JoystickState, ReportsZAndRAxesOnlyWhenTheJoystickHasThem) {
    JoystickRawState raw{};
    raw.X = 0;
    raw.Y = 0xFFFF;
    raw.Z = 0;
    raw.R = 0xFFFF;
    raw.U = 0;
    raw.V = 0;
    raw.Buttons = 0x1 | 0x800000 | 0x1000000;  // buttons 1, 24, and a 25th that has no place
    raw.POV = 0xFFFF;

    // Left uninitialised on purpose of the check: the zeros expected below must be written by
    // MapJoystickState itself.
    PadState s;
    MapJoystickState(raw, 0, DEFAULT_DEAD_ZONE, &s);
    EXPECT_EQ(s.X, -1000);
    EXPECT_EQ(s.Y, 1000);
    EXPECT_EQ(s.Z, 0);
    EXPECT_EQ(s.Rz, 0);
    EXPECT_EQ(s.Rx, 0);
    EXPECT_EQ(s.POV[0], -1);
    EXPECT_EQ(PadStateToBits(s), PAD_BIT_LEFT | PAD_BIT_DOWN | PAD_BIT_BUTTON1 | PAD_BIT_BUTTON24);
    // The 25th raw button must be dropped, not stored in the next place of the array.
    EXPECT_EQ(s.Buttons[24], 0);

    // The same state is mapped again into the same structure, so values from the first call must
    // be replaced. U now appears as Rx, while V, although at its end position, still leaves Ry at
    // 0.
    raw.POV = 9000;
    MapJoystickState(raw, 1, DEFAULT_DEAD_ZONE, &s);
    EXPECT_EQ(s.Z, -1000);
    EXPECT_EQ(s.Rz, 1000);
    EXPECT_EQ(s.Rx, -1000);
    EXPECT_EQ(s.Ry, 0);
    EXPECT_EQ(s.POV[0], 9000);
}

// ---- POV hats as directions ---------------------------------------------------------------

TEST(PovHats, GiveTheDirectionsOfTheirSector) {
    struct Row {
        int32_t angle;
        int bits;
    };
    // Each of the eight sectors is 4500 wide and centred on its direction, so the borders lie 2250
    // to either side. 2249 is still up and 2250 is already up and right; at the other end 33749 is
    // up and left, while 33750 wraps round to plain up. Both -1 and 0xFFFF mean centred, and so
    // does 36000, which is not folded back to 0.
    const Row rows[] = {
        {-1, 0},       {0xFFFF, 0},     {36000, 0},  // centred, as drivers report it
        {0, PAD_BIT_UP}, {2249, PAD_BIT_UP}, {2250, PAD_BIT_UP | PAD_BIT_RIGHT}, {4500, PAD_BIT_UP | PAD_BIT_RIGHT},
        {9000, PAD_BIT_RIGHT}, {13500, PAD_BIT_DOWN | PAD_BIT_RIGHT}, {18000, PAD_BIT_DOWN},
        {22500, PAD_BIT_DOWN | PAD_BIT_LEFT}, {27000, PAD_BIT_LEFT}, {31500, PAD_BIT_UP | PAD_BIT_LEFT},
        {33749, PAD_BIT_UP | PAD_BIT_LEFT}, {33750, PAD_BIT_UP}, {35999, PAD_BIT_UP},
    };
    for (const Row& r : rows) EXPECT_EQ(PovToDirectionBits(r.angle), r.bits) << r.angle;

    // Checks how the hat joins the stick. With the second argument 0 the hat adds nothing; with 1
    // its bits are added to those of the stick, and opposite directions do not cancel: the stick's
    // left and the hat's right are both reported. The second hat, at 0 and so pushed up, must not
    // add the up bit.
    PadState s;
    ClearPadState(&s);
    s.POV[0] = 9000;
    s.POV[1] = 0;  // only hat 0 steers
    s.X = -500;
    EXPECT_EQ(PadStateToBits(s, 0), PAD_BIT_LEFT);
    EXPECT_EQ(PadStateToBits(s, 1), PAD_BIT_LEFT | PAD_BIT_RIGHT);
}

// ---- keyboard: virtual keys and the pad key tables -------------------------------------

// Keyboard layouts as the platform describes them: the virtual key at each scan code.
struct LayoutKey {
    int scan, vk;
};
// Builds a layout from the scan codes that matter to the tests. Places that are not listed stay 0,
// meaning that no virtual key sits there, and a scan code listed twice would keep its last key.
// The scan code is used as an index without a check, so it must fit the array.
KeyboardLayoutKeys MakeLayout(std::initializer_list<LayoutKey> keys) {
    KeyboardLayoutKeys layout;
    std::memset(&layout, 0, sizeof layout);
    for (const LayoutKey& k : keys) layout.virtualKeyAt[k.scan] = static_cast<uint8_t>(k.vk);
    return layout;
}
// The places where layouts differ (the letters, digits and the rest are the same in all).
const KeyboardLayoutKeys kUsLayout = MakeLayout({{0x0C, 0xBD}, {0x0D, 0xBB}, {0x1A, 0xDB}, {0x1B, 0xDD},
                                                 {0x27, 0xBA}, {0x28, 0xDE}, {0x29, 0xC0}, {0x2B, 0xDC},
                                                 {0x33, 0xBC}, {0x34, 0xBE}, {0x35, 0xBF}, {0x56, 0xE2},
                                                 {0x1E, 'A'}, {0x32, 'M'}});
// Several virtual keys sit elsewhere than on the US layout: 0xBA is at scan code 0x28 here and at
// 0x27 there, and 0xDE is at 0x0D instead of 0x28. That is what lets the row tests tell reading by
// symbol from reading by place.
const KeyboardLayoutKeys kJapaneseLayout = MakeLayout({{0x0C, 0xBD}, {0x0D, 0xDE}, {0x1A, 0xC0}, {0x1B, 0xDB},
                                                       {0x27, 0xBB}, {0x28, 0xBA}, {0x29, 0xF3}, {0x2B, 0xDD},
                                                       {0x33, 0xBC}, {0x34, 0xBE}, {0x35, 0xBF}, {0x73, 0xE2},
                                                       {0x7D, 0xDC}, {0x70, 0xF2}, {0x79, 0x1C}, {0x7B, 0x1D}});
// French: M right of L, where the others have ";" or ";+".
const KeyboardLayoutKeys kFrenchLayout = MakeLayout({{0x27, 'M'}, {0x28, 0xC0}, {0x32, 0xBC}, {0x0D, 0xBB}});

// The codes down while one virtual key is down.
std::set<int> CodesOf(int vk) {
    // Feeds a 256-byte state, laid out as Windows gives it with bit 7 for down and bit 0 for
    // toggled, through KeyStateFromVirtualKeys. The result depends on the layout last given to
    // UseKeyboardLayout, so callers choose that first.
    uint8_t state[256] = {}, keys[256];
    // A byte that the conversion skips keeps 0xEE and fails the check in the loop below: every one
    // of the 256 codes must come out as exactly 0x80 or 0.
    std::memset(keys, 0xEE, sizeof keys);
    state[vk] = 0x81;  // down and toggled: only the down bit counts
    KeyStateFromVirtualKeys(state, keys);
    std::set<int> codes;
    for (int code = 0; code < 256; code++) {
        if (keys[code] == 0x80) codes.insert(code);
        else EXPECT_EQ(keys[code], 0) << "vk " << vk << " code " << code;
    }
    return codes;
}

// The layout in use is shared by the whole program and not held by the fixture. Each test may
// switch it, so TearDown puts the Japanese one back; the test of the rows that serve before a
// layout is read counts on finding it.
class VirtualKeyTable : public ::testing::Test {
protected:
    void TearDown() override { UseKeyboardLayout(kJapaneseLayout); }
};

// One virtual key on one layout with the full set of key codes it must produce. An empty set means
// that the key must not read as anything.
struct KeyRowCase {
    const char* layout;  // "us", "ja", "fr"
    int vk;
    std::set<int> codes;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that VirtualKeyTable already has.
class VirtualKeyRows : public VirtualKeyTable, public ::testing::WithParamInterface<KeyRowCase> {};

TEST_P(VirtualKeyRows, GiveTheKeyCodesOfTheLayout) {
    const KeyRowCase& c = GetParam();
    const std::string layout = c.layout;
    // Names other than "us" and "ja" fall through to the French layout, so a misspelt name in the
    // table would not be reported as such.
    UseKeyboardLayout(layout == "us" ? kUsLayout : layout == "ja" ? kJapaneseLayout : kFrenchLayout);
    EXPECT_EQ(CodesOf(c.vk), c.codes) << c.layout << " vk 0x" << std::hex << c.vk;
}

// The same virtual key can lead to different codes. 0xBB gives KEY_SEMICOLON on the Japanese
// layout, where the symbol decides, but KEY_EQUALS on the US one, where its scan code 0x0D
// decides. On the French layout 0xBC sits at 0x32, a place that belongs to a letter elsewhere; M
// keeps KEY_M by its own virtual key, so 0xBC is expected to give nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, VirtualKeyRows,
    ::testing::Values(
        // The same on every layout.
        KeyRowCase{"us", 'A', {0x1E}}, KeyRowCase{"ja", 'Z', {0x2C}}, KeyRowCase{"us", '0', {0x0B}},
        KeyRowCase{"ja", '9', {0x0A}}, KeyRowCase{"us", 0x25, {KEY_LEFT}}, KeyRowCase{"us", 0x1B, {KEY_ESCAPE}},
        KeyRowCase{"us", 0x60, {KEY_NUMPAD0}}, KeyRowCase{"us", 0x6F, {KEY_DIVIDE}}, KeyRowCase{"us", 0xA1, {KEY_RSHIFT}},
        KeyRowCase{"us", 0xA5, {KEY_RALT}}, KeyRowCase{"us", 0x7B, {KEY_F12}}, KeyRowCase{"us", 0x13, {KEY_PAUSE}},
        KeyRowCase{"us", 0x0D, {KEY_RETURN, KEY_NUMPADENTER}}, KeyRowCase{"us", 0x90, {KEY_NUMLOCK}},
        KeyRowCase{"us", 0x2C, {KEY_SYSRQ}}, KeyRowCase{"us", 0x5B, {KEY_LWIN}}, KeyRowCase{"us", 0x5C, {KEY_RWIN}},
        KeyRowCase{"ja", 0x5D, {KEY_APPS}}, KeyRowCase{"ja", 0x15, {KEY_KANA}}, KeyRowCase{"ja", 0xF2, {KEY_KANA}},
        KeyRowCase{"ja", 0x19, {KEY_KANJI}}, KeyRowCase{"ja", 0xF3, {KEY_KANJI}}, KeyRowCase{"ja", 0xF4, {KEY_KANJI}},
        KeyRowCase{"ja", 0x1C, {KEY_CONVERT}}, KeyRowCase{"ja", 0x1D, {KEY_NOCONVERT}},
        KeyRowCase{"ja", 0x14, {KEY_CAPSLOCK}}, KeyRowCase{"ja", 0xF0, {KEY_CAPSLOCK}},
        // Japanese: by the symbol on the key.
        KeyRowCase{"ja", 0xBB, {KEY_SEMICOLON}}, KeyRowCase{"ja", 0xBA, {KEY_COLON}}, KeyRowCase{"ja", 0xC0, {KEY_AT}},
        KeyRowCase{"ja", 0xDE, {KEY_PREVTRACK}}, KeyRowCase{"ja", 0xDC, {KEY_YEN}},
        KeyRowCase{"ja", 0xDB, {KEY_LBRACKET}}, KeyRowCase{"ja", 0xDD, {KEY_RBRACKET}},
        KeyRowCase{"ja", 0xBD, {KEY_MINUS}}, KeyRowCase{"ja", 0xBC, {KEY_COMMA}},
        KeyRowCase{"ja", 0xE2, {KEY_BACKSLASH, KEY_BACKSLASH_JP, KEY_UNDERLINE}},
        // Elsewhere: by the key's place.
        KeyRowCase{"us", 0xBB, {KEY_EQUALS}}, KeyRowCase{"us", 0xBA, {KEY_SEMICOLON}},
        KeyRowCase{"us", 0xDE, {KEY_APOSTROPHE}}, KeyRowCase{"us", 0xC0, {KEY_GRAVE}},
        KeyRowCase{"us", 0xDC, {KEY_BACKSLASH}}, KeyRowCase{"us", 0xDB, {KEY_LBRACKET}},
        KeyRowCase{"us", 0xDD, {KEY_RBRACKET}}, KeyRowCase{"us", 0xE2, {KEY_OEM_102}},
        KeyRowCase{"us", 0xBD, {KEY_MINUS}}, KeyRowCase{"us", 0xBF, {KEY_SLASH}},
        KeyRowCase{"fr", 'M', {KEY_M}}, KeyRowCase{"fr", 0xC0, {KEY_APOSTROPHE}}, KeyRowCase{"fr", 0xBB, {KEY_EQUALS}},
        KeyRowCase{"fr", 0xBC, {}},
        // Keys without a row of their own.
        KeyRowCase{"us", 0x10, {}}, KeyRowCase{"ja", 0x11, {}}, KeyRowCase{"us", 0x12, {}},
        KeyRowCase{"us", 0x01, {}}, KeyRowCase{"ja", 0x0C, {}}),
    [](const ::testing::TestParamInfo<KeyRowCase>& info) {
        // Makes names such as usVk65 for the letter A on the US layout. Two rows with the same
        // layout and virtual key would get the same name, which GoogleTest refuses.
        return std::string(info.param.layout) + "Vk" + std::to_string(info.param.vk);
    });

// A layout with no keys at all does not count as Japanese, although the Japanese rows are the ones
// in use before a layout is read.
TEST_F(VirtualKeyTable, OnlyTheJapaneseArrangementReadsKeysBySymbol) {
    EXPECT_EQ(IsJapaneseKeyboardArrangement(kJapaneseLayout), 1);
    EXPECT_EQ(IsJapaneseKeyboardArrangement(kUsLayout), 0);
    EXPECT_EQ(IsJapaneseKeyboardArrangement(kFrenchLayout), 0);
    EXPECT_EQ(IsJapaneseKeyboardArrangement(MakeLayout({})), 0);
}

// Several virtual keys can feed one key code. The row whose key is up must not clear what another
// row has set, whichever of them comes first; here 0x19 carries just its toggle bit and 0xF4 is
// down, so the code must read as down.
TEST_F(VirtualKeyTable, AKeyReadThroughTwoVirtualKeysIsDownWhileEitherIs) {
    UseKeyboardLayout(kJapaneseLayout);
    uint8_t state[256] = {}, keys[256];
    state[0x19] = 0x01;  // VK_KANJI toggled but up
    state[0xF4] = 0x80;  // VK_OEM_ENLW down
    KeyStateFromVirtualKeys(state, keys);
    EXPECT_EQ(keys[KEY_KANJI], 0x80);
}

// Every key code of Korin.h reads as down for some key on a US or a Japanese layout.
TEST_F(VirtualKeyTable, EveryAdvertisedKeyCodeHasARow) {
    const int advertised[] = {
        KEY_ESCAPE, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9, KEY_0, KEY_MINUS, KEY_EQUALS,
        KEY_BACK, KEY_TAB, KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_LBRACKET,
        KEY_RBRACKET, KEY_RETURN, KEY_LCONTROL, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L,
        KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE, KEY_LSHIFT, KEY_BACKSLASH, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B,
        KEY_N, KEY_M, KEY_COMMA, KEY_PERIOD, KEY_SLASH, KEY_RSHIFT, KEY_MULTIPLY, KEY_LALT, KEY_SPACE,
        KEY_CAPSLOCK, KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10,
        KEY_NUMLOCK, KEY_SCROLL, KEY_NUMPAD7, KEY_NUMPAD8, KEY_NUMPAD9, KEY_SUBTRACT, KEY_NUMPAD4, KEY_NUMPAD5,
        KEY_NUMPAD6, KEY_ADD, KEY_NUMPAD1, KEY_NUMPAD2, KEY_NUMPAD3, KEY_NUMPAD0, KEY_DECIMAL, KEY_OEM_102,
        KEY_F11, KEY_F12, KEY_KANA, KEY_BACKSLASH_JP, KEY_CONVERT, KEY_NOCONVERT, KEY_YEN, KEY_PREVTRACK,
        KEY_AT, KEY_COLON, KEY_UNDERLINE, KEY_KANJI, KEY_NUMPADENTER, KEY_RCONTROL, KEY_DIVIDE, KEY_SYSRQ,
        KEY_RALT, KEY_PAUSE, KEY_HOME, KEY_UP, KEY_PGUP, KEY_LEFT, KEY_RIGHT, KEY_END, KEY_DOWN, KEY_PGDN,
        KEY_INSERT, KEY_DELETE, KEY_LWIN, KEY_RWIN, KEY_APPS,
    };
    // Gathers the codes over both layouts, since neither reaches the whole list alone: KEY_EQUALS
    // and KEY_APOSTROPHE come from US rows, KEY_AT and KEY_YEN from Japanese ones. A key code
    // added to the list needs a row that one of these two layouts can reach.
    std::set<int> reachable;
    for (const KeyboardLayoutKeys* layout : {&kUsLayout, &kJapaneseLayout}) {
        UseKeyboardLayout(*layout);
        for (int vk = 1; vk < 256; vk++)
            for (int code : CodesOf(vk)) reachable.insert(code);
    }
    for (int code : advertised) EXPECT_EQ(reachable.count(code), 1u) << "no key reads as code 0x" << std::hex << code;
}

TEST_F(VirtualKeyTable, BeforeAnyLayoutIsReadTheJapaneseRowsServe) {
    // The layout the tests leave behind is the Japanese one, as at the start.
    EXPECT_EQ(CodesOf(0xBA), std::set<int>{KEY_COLON});
    // An empty layout replaces the Japanese rows altogether. It is not merged with them, so a key
    // that read as KEY_COLON a moment ago now reads as nothing.
    UseKeyboardLayout(MakeLayout({}));
    EXPECT_EQ(CodesOf(0xBA), std::set<int>{}) << "a layout without these keys reads none of them";
}

// A set of keys held together and the pad bits they must fold into through the default table of
// pad 1.
struct FoldCase {
    const char* name;
    std::vector<int> down;
    int bits;
};

class DefaultPad1Keys : public ::testing::TestWithParam<FoldCase> {
protected:
    // Fills the shared tables directly, without starting input, so the folding is tested with no
    // back end involved.
    void SetUp() override { FillDefaultPadKeyTable(); }
};

// Row n of a pad's table lists the keys that set bit n, so the bits of all keys held are joined.
// The nine keys of Buttons2To10 set bits 5 to 13, which is 0x3FE0. Keys that share a bit, such as
// an arrow and its numeric pad twin, give the same result.
TEST_P(DefaultPad1Keys, FoldIntoPadBits) {
    uint8_t keys[256] = {};
    for (int k : GetParam().down) keys[k] = 0x80;
    EXPECT_EQ(FoldKeyboardBits(PadKeyTable[0], keys), GetParam().bits);
    // By default the keyboard plays pad 1 alone, so the same keys must give nothing through the
    // tables of the other pads.
    for (int pad = 1; pad < MAX_PADS; pad++) EXPECT_EQ(FoldKeyboardBits(PadKeyTable[pad], keys), 0) << pad;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DefaultPad1Keys,
    ::testing::Values(FoldCase{"Nothing", {}, 0}, FoldCase{"Z", {KEY_Z}, PAD_BIT_BUTTON1},
                      FoldCase{"Arrows", {KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_UP}, 0xF},
                      FoldCase{"NumericPad", {KEY_NUMPAD2, KEY_NUMPAD4, KEY_NUMPAD6, KEY_NUMPAD8}, 0xF},
                      FoldCase{"LeftAndRight", {KEY_LEFT, KEY_RIGHT}, PAD_BIT_LEFT | PAD_BIT_RIGHT},
                      FoldCase{"Buttons2To10", {KEY_X, KEY_C, KEY_A, KEY_S, KEY_D, KEY_Q, KEY_W, KEY_ESCAPE, KEY_SPACE},
                               0x3FE0},
                      FoldCase{"UnmappedKeys", {KEY_V, KEY_RETURN, KEY_F1}, 0}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// Fills a table by hand with the entries that folding must pass over, and marks as down the bytes
// that a careless lookup would hit. The unset entries are 0, so the key at index 0 being down must
// not set any bit.
TEST(PadKeyTableFolding, UsesAllFourPlacesAndSkipsEmptyAndOutOfRangeCodes) {
    int table[32][PAD_KEYS_PER_BIT] = {};
    table[31][3] = KEY_B;           // the fourth place of the top bit
    table[28][0] = 300;             // not a key code
    table[28][1] = -1;
    table[5][0] = 0;                // empty: key 0 is never looked at
    uint8_t keys[256] = {};
    keys[0] = 0x80;
    // 300 cut down to a byte is 44, so this catches a lookup that wraps the code round instead of
    // skipping it.
    keys[300 & 0xFF] = 0x80;
    EXPECT_EQ(FoldKeyboardBits(table, keys), 0);
    keys[KEY_B] = 0x7F;             // bit 7 clear: up
    EXPECT_EQ(FoldKeyboardBits(table, keys), 0);
    keys[KEY_B] = 0x80;
    // Row 31 sets the sign bit of the int result, so the value is negative as an int and is
    // compared as unsigned.
    EXPECT_EQ(static_cast<unsigned>(FoldKeyboardBits(table, keys)), 0x80000000u);
}

// ---- the public reads over a scripted back end ------------------------------------------

struct Script {
    // Below 0 makes the back end's start fail; otherwise it succeeds and reports the number of
    // pads below.
    int startResult = 0;
    int pads = 0;
    PadState padStates[MAX_PADS];
    uint8_t keys[256] = {};
    int starts = 0, stops = 0, keyboardRefreshes = 0, padRefreshes = 0;
    // Indices in the order they were refreshed, counted from 0, whereas the INPUT_PAD selectors
    // count from 1.
    std::vector<int> padsRead;
    bool active = true, closeRequested = false;
    int waits = 0;
    // When set, the keyboard refresh reads a key itself, which imitates window messages being
    // handled in the middle of a refresh.
    bool reenter = false;
    int cursorX = 0, cursorY = 0, clientX = 0, clientY = 0;
    bool windowed = true;
    // Whether HostWindow gives a handle. Without a window, mouse positions are expected in screen
    // coordinates.
    bool hasWindow = false;
    int mouseButtons = 0;
};
Script g_script;

// On success it hands over the pad count and clears the pads in the shared Input state; the
// scripted pad values arrive later, through ScriptRefreshPad. On failure it returns before
// touching Input. The attempt is counted either way, so tests can see a start being tried again.
int ScriptStart() {
    g_script.starts++;
    if (g_script.startResult < 0) return -1;
    Input.padCount = g_script.pads;
    for (int i = 0; i < g_script.pads; i++) ClearPadState(&Input.pads[i].state);
    return 0;
}
void ScriptStop() { g_script.stops++; }
// Copies the scripted keys and mouse buttons into Input, so a change to the script becomes visible
// at the next refresh and not before. The nested read comes before the copy, while this refresh is
// still under way; without a guard in the read path it would call this function again without end.
int ScriptRefreshKeyboard(int) {
    g_script.keyboardRefreshes++;
    if (g_script.reenter) IsKeyDown(KEY_Z);  // the pump inside a refresh reads keys again
    std::memcpy(Input.keys, g_script.keys, 256);
    Input.mouseButtons = g_script.mouseButtons;
    return 1;
}
// Uses the index unchecked, so the caller has to keep it below MAX_PADS. The recorded indices let
// a test prove that a missing pad was never asked for.
int ScriptRefreshPad(int index) {
    g_script.padRefreshes++;
    g_script.padsRead.push_back(index);
    Input.pads[index].state = g_script.padStates[index];
    return 0;
}
void ScriptReacquire(int) {}
void ScriptVibration(int) {}
std::string g_cursorCalls;  // 'S' shown, 'H' hidden, in the order the back end was told
// Records the calls as a string, which lets a test compare their number and order in one step.
// SetUp does not clear it, so the cursor test empties it itself.
void ScriptShowCursor(int show) { g_cursorCalls += show ? 'S' : 'H'; }
void ScriptReadCursor(int* x, int* y, int* clientX, int* clientY) {
    *x = g_script.cursorX;
    *y = g_script.cursorY;
    *clientX = g_script.clientX;
    *clientY = g_script.clientY;
}
// What the back end reports as the current layout. Changing it alone has no effect on key reading
// until the layout is read again, at a start or a reacquire.
KeyboardLayoutKeys g_scriptLayout;
int g_layoutReads = 0;
void ScriptReadLayout(KeyboardLayoutKeys* out) {
    g_layoutReads++;
    *out = g_scriptLayout;
}
// Filled by position, so the functions must stay in the order of the fields of InputBackend.
// Several share a signature, and swapping those would still compile.
const InputBackend kScriptBackend = {ScriptStart,     ScriptStop,      ScriptRefreshKeyboard, ScriptRefreshPad,
                                     ScriptReacquire, ScriptVibration, ScriptShowCursor,      ScriptReadCursor,
                                     ScriptReadLayout};

int HostActive() { return g_script.active ? 1 : 0; }
// Turns the window active again, so that a read waiting for activation ends after a single wait.
// If it stayed inactive, a loop that waits until the window is active would never finish.
void HostWait() {
    g_script.waits++;
    g_script.active = true;
}
int HostClose() { return g_script.closeRequested ? 1 : 0; }
int HostPump() { return 0; }
int HostMainThread() { return 1; }
// Only its address matters: it stands for a window handle that is not null and is never used as a
// real window.
int g_windowToken;
void* HostWindow() { return g_script.hasWindow ? &g_windowToken : nullptr; }
int HostWindowMode() { return g_script.windowed ? 1 : 0; }
int HostOs() { return 0x109; }
void HostFatal(const char*) { FAIL() << "fatal error"; }
const InputHost kScriptHost = {HostActive, HostWait, HostClose, HostPump, HostMainThread,
                               HostWindow, HostWindowMode, HostOs, HostFatal};

// Swaps in the scripted back end and host and gives each test a fresh script. Input itself is not
// started here, because several tests check what the first read does; the others call Start.
class InputReads : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = Script{};
        // A freshly made script has its pad states zeroed, and an angle of 0 means a hat pushed
        // up, so the states are put into their cleared form before a test adds its own values.
        for (PadState& s : g_script.padStates) ClearPadState(&s);
        SetInputBackendForTest(&kScriptBackend);
        SetInputHostForTest(&kScriptHost);
        // Makes the next use fill the default key tables again. The tables outlive a stop and a
        // restart, so changes made by one test would otherwise reach the next.
        PadKeyTableFilled = 0;
        g_scriptLayout = kJapaneseLayout;
        g_layoutReads = 0;
    }
    void TearDown() override {
        // Comes first, while the scripted back end is still in place, so that input is stopped
        // through the same back end that started it. The hat setting and the layout survive a stop
        // and have to be put back separately.
        TerminateInput();
        SetInputBackendForTest(nullptr);
        SetInputHostForTest(nullptr);
        SetPadPovAsDirections(0);
        UseKeyboardLayout(kJapaneseLayout);
    }
    // The pad count must be in the script before InitializeInput, since ScriptStart copies it at
    // that moment. A failed ASSERT here leaves just this helper; the calling test goes on.
    void Start(int pads) {
        g_script.pads = pads;
        ASSERT_EQ(InitializeInput(), 0);
    }
    // Replaces the whole set of held keys, so Hold({}) releases everything. The codes index the
    // array directly and must lie within 0 to 255. The program sees the change at its next key
    // read.
    void Hold(std::initializer_list<int> keys) {
        std::memset(g_script.keys, 0, sizeof g_script.keys);
        for (int k : keys) g_script.keys[k] = 0x80;
    }
};

// A number of pads, a selector and the keys held, with the bits that GetPadInputBits must give.
// The same two scripted pads serve for every row; the pad count decides how many of them exist.
struct SelectorCase {
    const char* name;
    int pads;
    int selector;
    std::vector<int> keysDown;
    int bits;
};

class PadSelectors : public InputReads, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(PadSelectors, GiveTheExpectedBits) {
    const SelectorCase& c = GetParam();
    // Pad 1 leans left with its first button down; pad 2 pushes down with button 24.
    g_script.padStates[0].X = -300;
    g_script.padStates[0].Buttons[0] = 0x80;
    g_script.padStates[1].Y = 1000;
    g_script.padStates[1].Buttons[23] = 0x80;
    g_script.padStates[1].POV[0] = 9000;  // hats never give direction bits
    Start(c.pads);
    std::memset(g_script.keys, 0, sizeof g_script.keys);
    // Does the work of Hold, which takes an initializer_list and so cannot be given the vector of
    // the case.
    for (int k : c.keysDown) g_script.keys[k] = 0x80;
    EXPECT_EQ(GetPadInputBits(c.selector), c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, PadSelectors,
    ::testing::Values(
        SelectorCase{"NoPadKeyboardFolded", 0, INPUT_PAD1 | INPUT_KEYBOARD, {KEY_Z}, PAD_BIT_BUTTON1},
        SelectorCase{"NoPadWithoutKeyboard", 0, INPUT_PAD1, {KEY_Z}, 0},
        SelectorCase{"KeyboardAloneUsesPad1Table", 0, INPUT_KEYBOARD, {KEY_LEFT, KEY_RIGHT},
                     PAD_BIT_LEFT | PAD_BIT_RIGHT},
        SelectorCase{"Pad1", 2, INPUT_PAD1, {KEY_Z}, PAD_BIT_LEFT | PAD_BIT_BUTTON1},
        SelectorCase{"Pad2", 2, INPUT_PAD2, {}, PAD_BIT_DOWN | PAD_BIT_BUTTON24},
        SelectorCase{"Pad1WithKeyboard", 2, INPUT_PAD1 | INPUT_KEYBOARD, {KEY_UP, KEY_SPACE},
                     PAD_BIT_LEFT | PAD_BIT_BUTTON1 | PAD_BIT_UP | PAD_BIT_BUTTON10},
        // Pad 2's table is empty by default.
        SelectorCase{"Pad2KeyboardTableEmpty", 2, INPUT_PAD2 | INPUT_KEYBOARD, {KEY_Z},
                     PAD_BIT_DOWN | PAD_BIT_BUTTON24},
        SelectorCase{"BeyondThePadsFound", 2, INPUT_PAD3, {KEY_Z}, 0},
        SelectorCase{"BeyondThePadsWithKeyboard", 1, INPUT_PAD2 | INPUT_KEYBOARD, {KEY_Z}, 0},
        SelectorCase{"SelectorZero", 1, 0, {KEY_Z}, 0},
        SelectorCase{"NegativeSelector", 1, -3, {KEY_Z}, 0},
        SelectorCase{"NegativeSelectorNoPads", 0, -1, {KEY_Z}, 0},
        SelectorCase{"PadNumberWithoutATable", 0, INPUT_KEYBOARD | 40, {KEY_Z}, 0},
        SelectorCase{"Pad16Table", 0, INPUT_PAD16 | INPUT_KEYBOARD, {KEY_Z}, 0}),
    [](const ::testing::TestParamInfo<SelectorCase>& info) { return std::string(info.param.name); });

// Asking for pad 2 with one pad present must not reach the back end, and neither must
// RefreshPad(1). That call still returns 0, as a missing pad is no error, while MAX_PADS is
// outside the array and gives -1. The single refresh counted is the one for INPUT_PAD1.
TEST_F(InputReads, PadsBeyondThoseFoundAreNeverRead) {
    Start(1);
    GetPadInputBits(INPUT_PAD2 | INPUT_KEYBOARD);
    GetPadInputBits(INPUT_PAD1);
    EXPECT_EQ(g_script.padsRead, std::vector<int>{0});
    EXPECT_EQ(RefreshPad(MAX_PADS), -1);
    EXPECT_EQ(RefreshPad(1), 0);
    EXPECT_EQ(g_script.padRefreshes, 1);
}

TEST_F(InputReads, IsKeyDownReadsFreshKeysAndRejectsOutOfRangeCodes) {
    Start(0);
    Hold({KEY_ESCAPE, KEY_RALT});
    EXPECT_EQ(IsKeyDown(KEY_ESCAPE), 1);
    EXPECT_EQ(IsKeyDown(KEY_RALT), 1);
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
    // Releasing the keys shows that each call refreshes: a stored state from the earlier reads
    // would still report Escape as down.
    Hold({});
    EXPECT_EQ(IsKeyDown(KEY_ESCAPE), 0);
    EXPECT_EQ(IsKeyDown(-1), 0);
    EXPECT_EQ(IsKeyDown(256), 0);
    EXPECT_EQ(IsKeyDown(0x7FFFFFFF), 0);
}

// The scripted refresh calls IsKeyDown while it is running. That inner read must not start a
// second refresh, hence the count of 1, and the outer read must still get the fresh keys.
TEST_F(InputReads, AKeyRefreshThatReadsKeysAgainDoesNotRecurse) {
    Start(0);
    g_script.reenter = true;
    Hold({KEY_Z});
    EXPECT_EQ(IsKeyDown(KEY_Z), 1);
    EXPECT_EQ(g_script.keyboardRefreshes, 1);
}

// The read that has to start input returns the start's own result, 0, even though Z is held. The
// key is seen from the second read on, and by then input is running and is not started again.
TEST_F(InputReads, FirstReadStartsInputAndReturnsTheStartResult) {
    Hold({KEY_Z});
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
    EXPECT_EQ(g_script.starts, 1);
    EXPECT_EQ(IsKeyDown(KEY_Z), 1);
    EXPECT_EQ(g_script.starts, 1);
}

// A read after the close request gives 0 and does not try to start, so a program that is shutting
// down does not open its input devices again.
TEST_F(InputReads, NoStartOnceTheWindowWasAskedToClose) {
    g_script.closeRequested = true;
    Hold({KEY_Z});
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD), 0);
    EXPECT_EQ(IsKeyDown(KEY_Z), 0);
    EXPECT_EQ(g_script.starts, 0);
}

// A failed start leaves nothing behind, so the next read tries once more and passes the -1 on to
// its caller. That makes two starts in all. TerminateInput then has nothing to stop, and the back
// end's stop must not be called.
TEST_F(InputReads, AFailedStartLeavesInputStopped) {
    g_script.startResult = -1;
    EXPECT_EQ(InitializeInput(), -1);
    EXPECT_EQ(Input.started, 0);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1 | INPUT_KEYBOARD), -1);
    EXPECT_EQ(g_script.starts, 2);
    TerminateInput();
    EXPECT_EQ(g_script.stops, 0);
}

// The inactive window costs the first read one wait; HostWait makes it active, so the second read
// goes straight through. The key is read after the wait, and the result is the fresh state.
TEST_F(InputReads, ReadsWaitWhileTheWindowIsInactive) {
    Start(0);
    g_script.active = false;
    Hold({KEY_Z});
    EXPECT_EQ(IsKeyDown(KEY_Z), 1);
    EXPECT_EQ(g_script.waits, 1);
    EXPECT_EQ(IsKeyDown(KEY_Z), 1);
    EXPECT_EQ(g_script.waits, 1);
}

TEST_F(InputReads, StartingTwiceOrStoppingTwiceDoesNothingMore) {
    Start(0);
    EXPECT_EQ(InitializeInput(), 0);
    EXPECT_EQ(g_script.starts, 1);
    TerminateInput();
    TerminateInput();
    EXPECT_EQ(g_script.stops, 1);
}

// The third place of a row is written directly in the shared table. Stopping and starting must not
// fill in the defaults again: V still gives button 1, and Z keeps its own place in the same row.
TEST_F(InputReads, KeyTableChangesSurviveARestart) {
    Start(0);
    PadKeyTable[0][4][2] = KEY_V;  // a third key for button 1
    TerminateInput();
    Start(0);
    Hold({KEY_V});
    EXPECT_EQ(GetPadInputBits(INPUT_KEYBOARD), PAD_BIT_BUTTON1);
    EXPECT_EQ(PadKeyTable[0][4][0], KEY_Z);
}

// Unused places among the first two of a row hold -1, up to the last row of the last pad. Folding
// skips them just as it skips 0.
TEST_F(InputReads, TheDefaultTableFillsRowsWithTwoEmptyPlaces) {
    Start(0);
    EXPECT_EQ(PadKeyTable[0][0][0], KEY_NUMPAD2);
    EXPECT_EQ(PadKeyTable[0][0][1], KEY_DOWN);
    EXPECT_EQ(PadKeyTable[0][4][1], -1);
    EXPECT_EQ(PadKeyTable[0][14][0], -1);
    EXPECT_EQ(PadKeyTable[15][31][0], -1);
    EXPECT_EQ(PadKeyTable[15][31][1], -1);
}

// Changes the setting while input runs and checks it on the very next read. It also survives a
// stop and a start, which is why the fixture's TearDown has to turn it off again.
TEST_F(InputReads, PovHatsSteerOnlyOnceAskedTo) {
    g_script.padStates[0].POV[0] = 18000;
    g_script.padStates[0].Buttons[1] = 0x80;
    Start(1);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1), PAD_BIT_BUTTON2);
    EXPECT_EQ(SetPadPovAsDirections(1), 0);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1), PAD_BIT_BUTTON2 | PAD_BIT_DOWN);
    TerminateInput();
    Start(1);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1), PAD_BIT_BUTTON2 | PAD_BIT_DOWN) << "the setting outlives a restart";
    EXPECT_EQ(SetPadPovAsDirections(0), 0);
    EXPECT_EQ(GetPadInputBits(INPUT_PAD1), PAD_BIT_BUTTON2);
}

// Follows virtual key 0xBB through a change of layout. It reads as KEY_EQUALS on the US layout and
// as KEY_SEMICOLON once ReacquireInputDevices has read the Japanese one.
TEST_F(InputReads, TheLayoutIsReadAtStartAndOnEveryActivation) {
    g_scriptLayout = kUsLayout;
    Start(0);
    EXPECT_EQ(g_layoutReads, 1);
    Hold({});
    uint8_t state[256] = {};
    state[0xBB] = 0x80;
    KeyStateFromVirtualKeys(state, g_script.keys);
    EXPECT_EQ(IsKeyDown(KEY_EQUALS), 1);
    g_scriptLayout = kJapaneseLayout;  // switched while the window was in the back
    ReacquireInputDevices();
    EXPECT_EQ(g_layoutReads, 2);
    // Has to be converted again: the script holds key codes, which were made with the layout in
    // use at that time and do not change with it.
    KeyStateFromVirtualKeys(state, g_script.keys);
    EXPECT_EQ(IsKeyDown(KEY_EQUALS), 0);
    EXPECT_EQ(IsKeyDown(KEY_SEMICOLON), 1);
}

// ---- the pad key tables -------------------------------------------------------------------

class PadKeyTables : public InputReads {
protected:
    void SetUp() override {
        InputReads::SetUp();
        KrSysLoadLibraries();
        // The folder is set before the log starts, so that Log.txt is created where LastLogLine
        // looks for it.
        SetLogFolderPath(dir_.path().c_str());
        LogStart();
    }
    void TearDown() override {
        InputReads::TearDown();
        SetLogFolderPath("");
    }
    // Gives the text of the newest log line, or an empty string when nothing has been logged. It
    // reads the file anew at each call, so it has to be called right after the action it checks.
    std::string LastLogLine() {
        const auto lines = KorinTest::SplitCrLfLines(KorinTest::ReadFile(dir_.file("Log.txt")));
        return lines.empty() ? std::string() : KorinTest::LogLineText(lines.back());
    }
    KorinTest::TempDir dir_;
};

// Goes from setting tables before a start to folding keys after it, so the start must not
// overwrite them. Space moves from button 10 to button 1. W then gives up through pad 3's table
// and still button 8 through pad 1's, which shows that the tables are separate. Both read back
// byte for byte, so an empty place given as 0 stays 0 and is not turned into -1.
TEST_F(PadKeyTables, ATableSetBeforeInputStartsIsKeptAndFolded) {
    int table[32][4];
    ASSERT_EQ(GetPadKeyTable(INPUT_PAD1, table), 0);
    EXPECT_EQ(table[4][0], KEY_Z) << "the defaults, before input ever started";
    EXPECT_EQ(table[4][1], -1);
    table[4][1] = KEY_SPACE;  // button 1 also on Space
    table[13][0] = 0;         // button 10 off
    ASSERT_EQ(SetPadKeyTable(INPUT_PAD1, table), 0);
    int pad3[32][4] = {};
    pad3[3][3] = KEY_W;
    ASSERT_EQ(SetPadKeyTable(INPUT_PAD3, pad3), 0);

    Start(0);
    Hold({KEY_SPACE});
    EXPECT_EQ(GetPadInputBits(INPUT_KEYBOARD), PAD_BIT_BUTTON1);
    Hold({KEY_W});
    EXPECT_EQ(GetPadInputBits(INPUT_PAD3 | INPUT_KEYBOARD), PAD_BIT_UP);
    EXPECT_EQ(GetPadInputBits(INPUT_KEYBOARD), PAD_BIT_BUTTON8);
    int back[32][4];
    ASSERT_EQ(GetPadKeyTable(INPUT_PAD3, back), 0);
    EXPECT_EQ(std::memcmp(back, pad3, sizeof back), 0);
    ASSERT_EQ(GetPadKeyTable(INPUT_PAD1, back), 0);
    EXPECT_EQ(std::memcmp(back, table, sizeof back), 0);
}

TEST_F(PadKeyTables, BadArgumentsAreRefusedAndLeaveTheTableAsItWas) {
    int table[32][4];
    ASSERT_EQ(GetPadKeyTable(INPUT_PAD2, table), 0);
    // Its first entry is valid and differs from the current table; the only bad one is the very
    // last. A setter that copied while it checked would already have stored KEY_A, which the
    // comparison at the end would reveal.
    int bad[32][4];
    std::memcpy(bad, table, sizeof bad);
    bad[0][0] = KEY_A;
    bad[31][3] = 256;
    struct Case {
        int pad;
        const int (*table)[4];
        const char* log;
    };
    const Case cases[] = {
        {0, table, "パッドのキー割り当てにパッド番号 0 は指定できません( 1 から 16 まで )"},
        {17, table, "パッドのキー割り当てにパッド番号 17 は指定できません( 1 から 16 まで )"},
        {-1, table, "パッドのキー割り当てにパッド番号 -1 は指定できません( 1 から 16 まで )"},
        {INPUT_PAD2, nullptr, "パッド 2 のキー割り当ての表が指定されていません"},
        {INPUT_PAD2, bad, "パッドのキー割り当てにキーコード 256 は指定できません( 255 まで、0 以下は空き )"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetPadKeyTable(c.pad, c.table), -1) << c.log;
        // The log is written in Shift_JIS, so the expected text is converted before it is
        // compared.
        EXPECT_EQ(LastLogLine(), KorinTest::Sjis(c.log));
    }
    int now[32][4];
    ASSERT_EQ(GetPadKeyTable(INPUT_PAD2, now), 0);
    EXPECT_EQ(std::memcmp(now, table, sizeof now), 0);
    EXPECT_EQ(GetPadKeyTable(0, now), -1);
    // One past the last pad is refused, while INPUT_PAD16 itself is accepted below.
    EXPECT_EQ(GetPadKeyTable(INPUT_PAD16 + 1, now), -1);
    EXPECT_EQ(GetPadKeyTable(INPUT_PAD1, nullptr), -1);
    EXPECT_EQ(GetPadKeyTable(INPUT_PAD16, now), 0);
}

// ---- mouse buttons and wheels -------------------------------------------------------------

TEST_F(InputReads, MouseButtonsReadAsDownWhileHeldOrOncePressedSinceTheLastRead) {
    Start(0);
    EXPECT_EQ(GetMouseInput(), 0);
    g_script.mouseButtons = MOUSE_INPUT_LEFT | MOUSE_INPUT_MIDDLE;
    EXPECT_EQ(GetMouseInput(), MOUSE_INPUT_LEFT | MOUSE_INPUT_MIDDLE);
    EXPECT_EQ(GetMouseInput(), MOUSE_INPUT_LEFT | MOUSE_INPUT_MIDDLE) << "still held";
    g_script.mouseButtons = 0;
    // A click that came and went between two reads, as the window saw it.
    NoteMouseButton(MOUSE_INPUT_RIGHT);
    NoteMouseButton(MOUSE_INPUT_X2);
    NoteMouseButton(0x100);  // no such button
    EXPECT_EQ(GetMouseInput(), MOUSE_INPUT_RIGHT | MOUSE_INPUT_X2);
    EXPECT_EQ(GetMouseInput(), 0);
}

// When the start fails, GetMouseInput passes on the -1 but the wheel read gives 0, because a
// negative number would look like a turn. The 240 collected so far must stay for a later read.
// WindowState is not reset by the fixture, so the total is cleared here.
TEST_F(InputReads, MouseReadsStartInputFirst) {
    g_script.startResult = -1;
    WindowState.WheelTotal = 240;
    EXPECT_EQ(GetMouseInput(), -1);
    EXPECT_EQ(GetMouseWheelRotation(), 0) << "no rotation is read while input cannot start";
    EXPECT_EQ(WindowState.WheelTotal, 240);
    WindowState.WheelTotal = 0;
}

TEST_F(InputReads, WheelReadsTakeTheWholeNotchesTurnedSinceTheLastRead) {
    Start(0);
    // The remainder is carried with its sign: 130 gives 1 and leaves 10, and 110 more makes 120,
    // so 1 again with nothing left. Then -30 is less than a notch; with -100 it makes -130, which
    // gives -1 and leaves -10, and the last 10 brings the total to 0.
    struct Step {
        int delta;  // what the window adds before the read
        int notches;
    };
    // Whole notches of 120 are taken; what is left of one waits for the next read.
    const Step steps[] = {{0, 0}, {240, 2}, {0, 0}, {-120, -1}, {130, 1}, {110, 1}, {-30, 0}, {-100, -1}, {10, 0}};
    // Runs the same steps for each wheel while the other one gains a notch per step. Mixing up the
    // two totals would give wrong notches at once.
    for (bool horizontal : {false, true}) {
        int& total = horizontal ? WindowState.HWheelTotal : WindowState.WheelTotal;
        int& other = horizontal ? WindowState.WheelTotal : WindowState.HWheelTotal;
        total = other = 0;
        for (const Step& st : steps) {
            total += st.delta;
            other += 120;
            EXPECT_EQ(horizontal ? GetMouseHWheelRotation() : GetMouseWheelRotation(), st.notches)
                << (horizontal ? "horizontal " : "vertical ") << st.delta;
        }
        EXPECT_EQ(total, 0);
        other = 0;
    }
}

// ---- the mouse position -------------------------------------------------------------------

struct MouseCase {
    const char* name;
    bool hasWindow, windowed;
    double rate;
    int x, y;  // what GetMousePosition gives for the cursor at (500, 300), client at (100, 50)
};

class MousePositions : public InputReads, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MousePositions, AreInBackBufferCoordinates) {
    const MouseCase& c = GetParam();
    Start(0);
    g_script.hasWindow = c.hasWindow;
    g_script.windowed = c.windowed;
    g_script.cursorX = 500;
    g_script.cursorY = 300;
    g_script.clientX = 100;
    g_script.clientY = 50;
    // The window may be shown larger or smaller than the back buffer, so the distance from the
    // client corner is divided by this rate: (500 - 100) / 3 = 133.3 gives 133.
    WindowState.SizeRateX = WindowState.SizeRateY = c.rate;
    int x = -1, y = -1;
    EXPECT_EQ(GetMousePosition(&x, &y), 0);
    // Set back before the checks, as the rates are shared with other tests and the fixture does
    // not restore them.
    WindowState.SizeRateX = WindowState.SizeRateY = 1.0;
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MousePositions,
    ::testing::Values(MouseCase{"Windowed", true, true, 1.0, 400, 250},
                      // 400 / 3 = 133.3, 250 / 3 = 83.3: rounded to the nearest.
                      MouseCase{"WindowedScaled", true, true, 3.0, 133, 83},
                      MouseCase{"WindowedHalfUp", true, true, 0.5, 800, 500},
                      MouseCase{"FullScreenIsTheScreenPosition", true, false, 3.0, 500, 300},
                      MouseCase{"NoWindowYet", false, true, 1.0, 500, 300},
                      // A rate never set (0) counts as 1.
                      MouseCase{"UnsetRate", true, true, 0.0, 400, 250}),
    [](const ::testing::TestParamInfo<MouseCase>& info) { return std::string(info.param.name); });

TEST_F(InputReads, MousePositionLeftOfTheClientAreaRoundsAwayFromZero) {
    Start(0);
    g_script.hasWindow = true;
    g_script.cursorX = 90;  // 10 left of the client area, 5 above it at rate 4: -2.5 and -1.25
    g_script.cursorY = 45;
    g_script.clientX = 100;
    g_script.clientY = 50;
    WindowState.SizeRateX = WindowState.SizeRateY = 4.0;
    int x = 0, y = 0;
    GetMousePosition(&x, &y);
    WindowState.SizeRateX = WindowState.SizeRateY = 1.0;
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(GetMousePosition(nullptr, nullptr), 0) << "either pointer may be null";
}

// Full screen scaled into a letterbox: 640 x 480 on a 1920 x 1080 display is shown at
// (240, 0)-(1680, 1080).
struct ScreenPositionCase {
    const char* name;
    bool windowed;
    bool started;
    int scaling;
    int cursorX, cursorY;
    int x, y;
};

class MouseScreenPositions : public InputReads, public ::testing::WithParamInterface<ScreenPositionCase> {
protected:
    void TearDown() override {
        Gfx = saved_;
        InputReads::TearDown();
    }
    // Copied when the fixture is constructed, before the test changes the shared graphics state,
    // and put back in TearDown, so that the false start flag and the box do not reach other tests.
    GraphicsState saved_ = Gfx;
};

// In the letterbox the cursor's distance from the box corner is scaled by 640 / 1440 across and
// 480 / 1080 down, then rounded down. The last pixel, 1679, gives 1439 * 640 / 1440 = 639.6, so
// 639. At 239 the result is -0.4 and becomes -1; rounding to 0 would place the bar's edge inside
// the screen.
TEST_P(MouseScreenPositions, FollowTheScalingOfTheScreen) {
    const ScreenPositionCase& c = GetParam();
    Start(0);
    g_script.hasWindow = true;
    g_script.windowed = c.windowed;
    g_script.cursorX = c.cursorX;
    g_script.cursorY = c.cursorY;
    Gfx.started = c.started;
    Gfx.scalingMode = c.scaling;
    Gfx.letterbox = GfxRect{240, 0, 1680, 1080};
    // Starts from a value that no case expects, so a position that was never written cannot pass.
    int x = 12345, y = 12345;
    EXPECT_EQ(GetMouseScreenPosition(&x, &y), 0);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(GetMouseScreenPosition(nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MouseScreenPositions,
    ::testing::Values(
        ScreenPositionCase{"LetterboxTopLeft", false, true, FS_DESKTOP, 240, 0, 0, 0},
        ScreenPositionCase{"LetterboxBottomRight", false, true, FS_LARGEST, 1679, 1079, 639, 479},
        ScreenPositionCase{"LetterboxCentre", false, true, FS_DESKTOP, 960, 540, 320, 240},
        // In the black bars: outside the screen, rounded down.
        ScreenPositionCase{"LeftBar", false, true, FS_DESKTOP, 0, 0, -107, 0},
        ScreenPositionCase{"RightBar", false, true, FS_DESKTOP, 1919, 1079, 746, 479},
        ScreenPositionCase{"JustLeftOfTheScreen", false, true, FS_DESKTOP, 239, 1, -1, 0},
        ScreenPositionCase{"ExactModeIsUnscaled", false, true, FS_EXACT, 500, 300, 500, 300},
        ScreenPositionCase{"BeforeGraphicsStarted", false, false, FS_DESKTOP, 500, 300, 500, 300},
        // Windowed: the client area, as GetMousePosition gives it (client at 0, 0 here).
        ScreenPositionCase{"Windowed", true, true, FS_DESKTOP, 500, 300, 500, 300}),
    [](const ::testing::TestParamInfo<ScreenPositionCase>& info) { return std::string(info.param.name); });

// ---- the cursor's visibility ------------------------------------------------------------

struct CursorCase {
    const char* name;
    // 'w' / 'f': the window shows (windowed) or hides (full screen) the cursor as its own
    // choice, the way window creation, a mode change and shutdown do; '1', '0', 'r': the
    // program calls SetCursorVisible(1), (0) or (-1).
    const char* steps;
    const char* calls;  // what the back end is told
    int choice;         // WindowState.CursorShown afterwards
};

class CursorVisibility : public InputReads, public ::testing::WithParamInterface<CursorCase> {};

// SetCursorVisible with 0 or 1 tells the back end only when the choice differs from the stored
// one, while -1 applies the stored choice every time. For "w0f1" that gives S, H, H and S: the
// second H comes from the mode change, although the cursor was hidden already. Input is never
// started here, so these calls must work without it.
TEST_P(CursorVisibility, ShowsOrHidesWheneverTheCursorMustChange) {
    const CursorCase& c = GetParam();
    g_cursorCalls.clear();
    for (const char* p = c.steps; *p; p++) {
        switch (*p) {
            case 'w':
            case 'f':
                // Writes the choice straight into the window state, past SetCursorVisible, and so
                // needs the -1 call after it to reach the back end.
                WindowState.CursorShown = *p == 'w';
                EXPECT_EQ(SetCursorVisible(-1), 0);
                break;
            case 'r': EXPECT_EQ(SetCursorVisible(-1), 0); break;
            default: EXPECT_EQ(SetCursorVisible(*p - '0'), 0); break;
        }
    }
    EXPECT_EQ(g_cursorCalls, c.calls);
    EXPECT_EQ(WindowState.CursorShown, c.choice);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CursorVisibility,
    ::testing::Values(CursorCase{"FullScreenStartThenShow", "f1", "HS", 1},
                      CursorCase{"FullScreenStartThenHide", "f0", "H", 0},
                      CursorCase{"WindowedStartThenHide", "w0", "SH", 0},
                      CursorCase{"SameChoiceTwiceTellsOnce", "w1100", "SH", 0},
                      // -1 applies the stored choice even when nothing changed, for a
                      // cursor that something else showed or hid.
                      CursorCase{"ReapplyAlwaysTells", "f0rr", "HHH", 0},
                      CursorCase{"ToFullScreenThenShow", "w0f1", "SHHS", 1},
                      CursorCase{"ToWindowedThenHide", "f1w0", "HSSH", 0},
                      CursorCase{"ShutdownAfterHiding", "w0w", "SHS", 1}),
    [](const ::testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

}  // namespace
