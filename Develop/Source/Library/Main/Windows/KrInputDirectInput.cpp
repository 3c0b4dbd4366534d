// KrInputDirectInput.cpp - DirectInput 7 (else 8) through COM: pads, keyboard, mouse.
//
// Owns the DirectInput object, the pad devices with their notification events and
// force-feedback effects, and the keyboard and mouse devices. Devices of both versions
// are held as IDirectInputDevice7A, whose methods the version-8 device shares slot for
// slot; nothing past that interface is called.
#include "KrInputWin.h"

#include "../KrBase.h"
#include "../KrLog.h"
#include "../KrTime.h"
#include "KrSystemDll.h"

namespace Korin {

// ---- the standard data formats -----------------------------------------------------------

namespace {

// Creates the DirectInput object and runs its devices from setup to release. CreateDirectInput
// must succeed first, because it fills WinInput.directInput and WinInput.version, which choose the
// interface for later calls. SetupDirectInputPads then enumerates controllers, and its callback
// configures each one and appends it to Input.pads. Refreshing a pad copies device state straight
// into its PadState, laid out by the joystick data format built here. Effects and events belong to
// the pad record and are released with it, before the DirectInput object itself goes.
constexpr DWORD kAnyAxis = DIDFT_OPTIONAL | DIDFT_AXIS | DIDFT_ANYINSTANCE;

// The three DIDATAFORMAT members point at the object arrays beside them, so an instance must stay
// where it was built: a copy would still point into the original.
struct DataFormats {
    DIOBJECTDATAFORMAT keyboardObjects[256];
    DIOBJECTDATAFORMAT mouseObjects[7];
    DIOBJECTDATAFORMAT joystickObjects[44];
    DIDATAFORMAT keyboard, mouse, joystick;

    DataFormats() {
        for (int i = 0; i < 256; i++) {
            // Key i is bound to instance i and byte i, so a DIK code indexes the state array
            // directly: DIK_A, 30, is reported in byte 30. Being optional, keys that a keyboard
            // lacks do not make SetDataFormat fail.
            keyboardObjects[i] = {&K_GUID_Key, static_cast<DWORD>(i),
                                  DIDFT_OPTIONAL | DIDFT_BUTTON | static_cast<DWORD>(DIDFT_MAKEINSTANCE(i)), 0};
        }
        keyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256, keyboardObjects};

        mouseObjects[0] = {&K_GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
        mouseObjects[1] = {&K_GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
        mouseObjects[2] = {&K_GUID_ZAxis, 8, kAnyAxis, 0};
        // The axes take bytes 0 to 11 and the buttons bytes 12 to 15, which makes the 16-byte
        // packet. A mouse must have the first two buttons; the third and fourth are optional.
        for (int i = 0; i < 4; i++) {
            DWORD optional = i >= 2 ? DIDFT_OPTIONAL : 0;
            mouseObjects[3 + i] = {nullptr, static_cast<DWORD>(12 + i), optional | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0};
        }
        mouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 16, 7, mouseObjects};

        const GUID* axes[6] = {&K_GUID_XAxis, &K_GUID_YAxis, &K_GUID_ZAxis,
                               &K_GUID_RxAxis, &K_GUID_RyAxis, &K_GUID_RzAxis};
        // n runs through 6 axes, 2 sliders, 4 POVs and 32 buttons, the 44 entries declared. The
        // offsets fix PadState's layout: axes from 0, sliders from 24, POVs from 32 and buttons in
        // bytes 48 to 79. Moving a PadState field means changing its offset here.
        int n = 0;
        for (int i = 0; i < 6; i++) joystickObjects[n++] = {axes[i], static_cast<DWORD>(4 * i), kAnyAxis, 0};
        for (int i = 0; i < 2; i++) joystickObjects[n++] = {&K_GUID_Slider, static_cast<DWORD>(24 + 4 * i), kAnyAxis, 0};
        for (int i = 0; i < 4; i++) {
            joystickObjects[n++] = {&K_GUID_POV, static_cast<DWORD>(32 + 4 * i),
                                    DIDFT_OPTIONAL | DIDFT_POV | DIDFT_ANYINSTANCE, 0};
        }
        for (int i = 0; i < 32; i++) {
            joystickObjects[n++] = {nullptr, static_cast<DWORD>(48 + i),
                                    DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0};
        }
        joystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(PadState), 44,
                    joystickObjects};
    }
};

const DataFormats& Formats() {
    // Built on the first call and kept until the program ends, so the pointers given out by the
    // K_DataFormat functions stay valid.
    static const DataFormats formats;
    return formats;
}

}  // namespace

const DIDATAFORMAT* K_DataFormatKeyboard() { return &Formats().keyboard; }
const DIDATAFORMAT* K_DataFormatMouse() { return &Formats().mouse; }
const DIDATAFORMAT* K_DataFormatJoystick() { return &Formats().joystick; }

namespace {

// These must equal the axis offsets in the joystick format. Properties and effects name axes by
// them, which works only after SetDataFormat has been called on the device.
constexpr DWORD kPadOffsetX = 0, kPadOffsetY = 4, kPadOffsetZ = 8;

// The cast is unchecked: DI7 is valid only while WinInput.version is 7, and DI8 only while it is
// 8.
IDirectInput7A* DI7() { return static_cast<IDirectInput7A*>(static_cast<void*>(WinInput.directInput)); }
IDirectInput8A* DI8() { return static_cast<IDirectInput8A*>(static_cast<void*>(WinInput.directInput)); }

// Hides the difference between the versions: version 7 is asked for the interface by its IID,
// while version 8 returns its own device type, stored through the same pointer. The caller owns
// the reference.
HRESULT CreateDevice(const GUID& guid, IDirectInputDevice7A** out) {
    *out = nullptr;
    if (WinInput.version == 7) {
        return DI7()->CreateDeviceEx(guid, K_IID_IDirectInputDevice7A, reinterpret_cast<void**>(out), nullptr);
    }
    IDirectInputDevice8A* device = nullptr;
    HRESULT hr = DI8()->CreateDevice(guid, &device, nullptr);
    *out = device;
    return hr;
}

void Fatal(const char* message) { CurrentInputHost().fatalError(message); }

// Makes the driver scale the axis to -1000..1000, so pads with different hardware ranges report
// alike.
HRESULT SetPadRange(IDirectInputDevice7A* device, DWORD offset) {
    DIPROPRANGE range = {};
    range.diph.dwSize = sizeof range;
    range.diph.dwHeaderSize = sizeof range.diph;
    range.diph.dwObj = offset;
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = -1000;
    range.lMax = 1000;
    return device->SetProperty(DIPROP_RANGE, &range.diph);
}

// DirectInput counts a dead zone in ten-thousandths of the travel from the centre, not in the
// -1000..1000 units set by SetPadRange.
HRESULT SetPadDeadZone(IDirectInputDevice7A* device, DWORD offset) {
    DIPROPDWORD zone = {};
    zone.diph.dwSize = sizeof zone;
    zone.diph.dwHeaderSize = sizeof zone.diph;
    zone.diph.dwObj = offset;
    zone.diph.dwHow = DIPH_BYOFFSET;
    zone.dwData = DIRECTINPUT_DEAD_ZONE;
    return device->SetProperty(DIPROP_DEADZONE, &zone.diph);
}

// One effect per motor: a constant force for motor 0 and a sine for motor 1, created
// silent and started only when the motor is given power.
struct EffectParameters {
    DWORD axes[2] = {kPadOffsetX, kPadOffsetY};
    LONG direction[2] = {0, 0};
    DICONSTANTFORCE constant = {0};
    // The period is in microseconds, so 50000 is 50 ms, or 20 cycles a second.
    DIPERIODIC periodic = {0, 0, 0, 50000};
    DIEFFECT effect = {};

    EffectParameters(bool sine, LONG magnitude) {
        constant.lMagnitude = magnitude;
        periodic.dwMagnitude = static_cast<DWORD>(magnitude);
        effect.dwSize = sizeof effect;
        // DIEFF_OBJECTOFFSETS makes the entries of axes data format offsets rather than object
        // ids.
        effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
        effect.dwDuration = INFINITE;
        effect.dwGain = DI_FFNOMINALMAX;
        effect.dwTriggerButton = DIEB_NOTRIGGER;
        effect.cAxes = 2;
        // effect points into this same object, so it must outlive the DirectInput call it is
        // passed to and must not be copied.
        effect.rgdwAxes = axes;
        effect.rglDirection = direction;
        if (sine) {
            effect.cbTypeSpecificParams = sizeof periodic;
            effect.lpvTypeSpecificParams = &periodic;
        } else {
            effect.cbTypeSpecificParams = sizeof constant;
            effect.lpvTypeSpecificParams = &constant;
        }
    }
};

// Slots are written only on success, so the record must be zeroed beforehand; a motor whose effect
// the device refuses keeps a null slot, which ApplyDirectInputVibration skips.
void CreateEffects(IDirectInputDevice7A* device, PadRecord& pad) {
    EffectParameters sine(true, 0);
    IDirectInputEffect* effect = nullptr;
    if (SUCCEEDED(device->CreateEffect(K_GUID_Sine, &sine.effect, &effect, nullptr))) pad.effects[1] = effect;
    EffectParameters constant(false, 0);
    effect = nullptr;
    if (SUCCEEDED(device->CreateEffect(K_GUID_ConstantForce, &constant.effect, &effect, nullptr))) {
        pad.effects[0] = effect;
    } else {
        LogWrite("周期的エフェクトの作成に失敗しました。\n");
    }
}

// Slots are nulled after release, so a second call does nothing. It has to run before the device
// is released.
void ReleaseEffects(PadRecord& pad) {
    for (void*& slot : pad.effects) {
        if (auto* effect = static_cast<IDirectInputEffect*>(slot)) {
            effect->Stop();
            effect->Release();
        }
        slot = nullptr;
    }
}

int CountXInputPads() {
    int n = 0;
    for (int i = 0; i < Input.padCount; i++) n += Input.pads[i].kind == PAD_KIND_XINPUT;
    return n;
}

// Called by EnumDevices for each attached controller. A device that cannot be used is released and
// enumeration goes on, so one bad controller does not hide the rest. Failures to set the
// cooperative level, range or dead zone are logged at most, and the pad is still added.
BOOL CALLBACK AddDirectInputPad(const DIDEVICEINSTANCEA* instance, void*) {
    IDirectInputDevice7A* device = nullptr;
    if (FAILED(CreateDevice(instance->guidInstance, &device)) || !device) {
        LogWrite("入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // Xbox 360 controllers are read through XInput when it found any.
    if (StrFind(instance->tszInstanceName, "XBOX 360 For Windows") && CountXInputPads() > 0) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    LogWrite("入力装置を見つけました\n");
    LogIndent();
    LogFormat("デバイスの登録名:%s", instance->tszInstanceName);
    LogFormat("デバイスの製品登録名:%s", instance->tszProductName);
    LogUnindent();

    if (FAILED(device->SetDataFormat(K_DataFormatJoystick()))) {
        device->Release();
        LogWrite("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // DirectInput allows force feedback only with exclusive access, so the level is requested
    // before the effects are created.
    if (FAILED(device->SetCooperativeLevel(InputMainWindow(), DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
        LogWrite("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    }
    if (FAILED(SetPadRange(device, kPadOffsetX))) LogWrite("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
    if (FAILED(SetPadRange(device, kPadOffsetY))) LogWrite("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
    SetPadRange(device, kPadOffsetZ);
    if (FAILED(SetPadDeadZone(device, kPadOffsetX))) {
        LogWrite("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
    }
    if (FAILED(SetPadDeadZone(device, kPadOffsetY))) {
        LogWrite("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
    }
    SetPadDeadZone(device, kPadOffsetZ);

    // The slot is filled before padCount is raised. A device that fails from here on leaves the
    // count alone, and the next one clears and reuses the slot.
    PadRecord& pad = Input.pads[Input.padCount];
    MemFill(&pad, 0, sizeof pad);
    if (InputUseForceFeedback) CreateEffects(device, pad);

    // A manual-reset event stays signalled until RefreshDirectInputPad resets it, so testing it
    // does not consume the signal. It must be attached before Acquire, since DirectInput refuses
    // the change on an acquired device.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = event ? device->SetEventNotification(event) : E_FAIL;
    // DI_POLLEDDEVICE is a success code: the device signals only when polled, which the refresh
    // does anyway.
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        LogWrite("ジョイパッドイベントのセットアップが失敗しました\n");
        ReleaseEffects(pad);
        device->Release();
        if (event) CloseHandle(event);
        return DIENUM_CONTINUE;
    }
    device->Acquire();
    pad.kind = PAD_KIND_DIRECTINPUT;
    pad.xinputIndex = -1;
    pad.joystickId = -1;
    pad.device = device;
    pad.event = event;
    pad.lastPollTime = -1;
    pad.deadZone = DEFAULT_DEAD_ZONE;
    ClearPadState(&pad.state);
    StrCopyN(pad.instanceName, instance->tszInstanceName, sizeof pad.instanceName - 1);
    StrCopyN(pad.productName, instance->tszProductName, sizeof pad.productName - 1);
    Input.padCount++;
    LogWrite("ジョイパッドの追加は正常に終了しました\n");
    // Stopping at MAX_PADS keeps the next callback from indexing past the last pad.
    return Input.padCount >= MAX_PADS ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Creates and initialises one version's object; 1 when it is ready.
int TryDirectInput(int version, const GUID& clsid, const GUID& iid) {
    void* object = nullptr;
    HRESULT hr = SystemDll.CoCreateInstance
                     ? SystemDll.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object)
                     : E_FAIL;
    if (FAILED(hr) || !object) {
        if (version == 7) {
            LogWrite("取得に失敗。\n");
            LogFormat("エラーコード 0x%x", static_cast<unsigned>(hr));
        } else {
            LogWrite("取得に失敗。");
        }
        return 0;
    }
    LogWrite("成功\n");
    LogIndent();
    LogWrite("引き続き初期化処理... ");
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // An object made by CoCreateInstance must be initialised before use, unlike one from
    // DirectInputCreateEx.
    hr = version == 7 ? static_cast<IDirectInput7A*>(object)->Initialize(instance, 0x700)
                      : static_cast<IDirectInput8A*>(object)->Initialize(instance, 0x800);
    if (FAILED(hr)) {
        LogWrite("初期化に失敗。");
        static_cast<IUnknown*>(object)->Release();
        LogUnindent();
        return 0;
    }
    LogWrite("初期化成功\n");
    // The reference passes to WinInput, and ReleaseDirectInput gives it back. The log indent
    // opened above stays open on success and is closed by WinStart.
    WinInput.directInput = static_cast<IUnknown*>(object);
    WinInput.version = version;
    return 1;
}

}  // namespace

int CreateDirectInput() {
    LogWrite("DirectInput7 の取得中... ");
    if (TryDirectInput(7, K_CLSID_DirectInput, K_IID_IDirectInput7A)) return 1;
    LogWrite("DirectInput8 の取得を試みます...");
    return TryDirectInput(8, K_CLSID_DirectInput8, K_IID_IDirectInput8A);
}

void SetupDirectInputPads() {
    // Releasing the old pads first lets this run again without leaking devices, effects or events.
    for (int i = 0; i < Input.padCount; i++) ReleaseDirectInputPad(Input.pads[i]);
    Input.padCount = 0;
    LogWrite("ジョイパッドの初期化... \n");
    // XInput pads must be added first: the DirectInput callback counts them to decide whether to
    // skip an Xbox 360 controller.
    AddXInputPads();
    if (Input.padCount < MAX_PADS) {
        if (WinInput.version == 7) {
            DI7()->EnumDevices(DIDEVTYPE_JOYSTICK, AddDirectInputPad, nullptr, DIEDFL_ATTACHEDONLY);
        } else {
            DI8()->EnumDevices(DI8DEVCLASS_GAMECTRL, AddDirectInputPad, nullptr, DIEDFL_ATTACHEDONLY);
        }
    }
    LogWrite("ジョイパッドの初期化は正常に終了しました\n");
}

// The steps are chained, so the first failure releases whatever was created and leaves
// WinInput.mouse null. A missing mouse device does not stop startup, unlike a keyboard failure.
void CreateMouseDevice() {
    LogWrite("マウスデバイスの初期化... ");
    IDirectInputDevice7A* mouse = nullptr;
    if (SUCCEEDED(CreateDevice(K_GUID_SysMouse, &mouse)) && mouse &&
        SUCCEEDED(mouse->SetDataFormat(K_DataFormatMouse())) &&
        SUCCEEDED(mouse->SetCooperativeLevel(InputMainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        WinInput.mouse = mouse;
        LogWrite("初期化成功\n");
        return;
    }
    if (mouse) mouse->Release();
    LogWrite("マウスデバイスの取得に失敗しました\n");
}

int CreateKeyboardDevice() {
    LogWrite("キーボードデバイスの初期化... ");
    IDirectInputDevice7A* keyboard = nullptr;
    if (FAILED(CreateDevice(K_GUID_SysKeyboard, &keyboard)) || !keyboard) {
        Fatal("キーボードデバイスの取得に失敗しました");
        return -1;
    }
    // Stored before the remaining steps, so when one of them returns -1 the caller's ReleaseAll
    // still finds the device and releases it.
    WinInput.keyboard = keyboard;
    if (FAILED(keyboard->SetDataFormat(K_DataFormatKeyboard()))) {
        Fatal("キーボードデバイスのデータ形式の設定に失敗しました");
        return -1;
    }
    if (FAILED(keyboard->SetCooperativeLevel(InputMainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        Fatal("キーボードデバイスの協調レベルの設定に失敗しました");
        return -1;
    }
    // DIPH_DEVICE addresses the whole device and needs dwObj to be 0, which the zeroed structure
    // provides. The buffer holds up to 100 events; failing to set it is only logged.
    DIPROPDWORD buffer = {};
    buffer.diph.dwSize = sizeof buffer;
    buffer.diph.dwHeaderSize = sizeof buffer.diph;
    buffer.diph.dwHow = DIPH_DEVICE;
    buffer.dwData = 100;
    if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) {
        LogWrite("キーボードのプロパティ設定に失敗しました\n");
    }
    WinInput.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = WinInput.keyboardEvent ? keyboard->SetEventNotification(WinInput.keyboardEvent) : E_FAIL;
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        LogWrite("キーボードイベントのセットアップが失敗しました\n");
        return -1;
    }
    if (FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) {
        Fatal("キーボードデバイスの取得に失敗しました");
        return -1;
    }
    LogWrite("初期化成功\n");
    return 0;
}

int RefreshDirectInputPad(PadRecord& pad) {
    auto* device = static_cast<IDirectInputDevice7A*>(pad.device);
    if (!device) return 0;
    const int now = GetTimeMs();
    const bool signalled = pad.event && WaitForSingleObject(pad.event, 0) == WAIT_OBJECT_0;
    // A repeated call at the same timer value keeps the last state unless the event reports new
    // input. Setup stores -1 as the last time so that the first call gets through.
    if (now == pad.lastPollTime && !signalled) return 0;
    pad.lastPollTime = now;

    device->Poll();
    // A failed read usually means the device lost its acquisition, for example on a focus change.
    // Messages are pumped around Acquire and the read is tried once more; -1 is returned only when
    // the pump asks to stop.
    if (FAILED(device->GetDeviceState(sizeof pad.state, &pad.state))) {
        const InputHost& host = CurrentInputHost();
        if (host.pumpMessagesCore() != 0) return -1;
        device->Acquire();
        if (host.pumpMessagesCore() != 0) return -1;
        device->Poll();
        // A device that still cannot be read reads as released rather than stuck.
        if (FAILED(device->GetDeviceState(sizeof pad.state, &pad.state))) ClearPadState(&pad.state);
    }
    if (pad.event) ResetEvent(pad.event);
    return 0;
}

void ReacquireDirectInputDevices(int active) {
    const DWORD level = active ? DISCL_EXCLUSIVE | DISCL_FOREGROUND : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    for (int i = 0; i < Input.padCount; i++) {
        auto* device = static_cast<IDirectInputDevice7A*>(Input.pads[i].device);
        if (Input.pads[i].kind != PAD_KIND_DIRECTINPUT || !device) continue;
        // The cooperative level cannot be changed while a device is acquired, hence Unacquire,
        // change, Acquire. The keyboard below keeps its level and is just acquired again.
        device->Unacquire();
        device->SetCooperativeLevel(InputMainWindow(), level);
        device->Acquire();
    }
    if (WinInput.keyboard) {
        WinInput.keyboard->Unacquire();
        WinInput.keyboard->Acquire();
    }
}

void ApplyDirectInputVibration(PadRecord& pad, int active) {
    for (int motor = 0; motor < 2; motor++) {
        auto* effect = static_cast<IDirectInputEffect*>(pad.effects[motor]);
        if (!effect) continue;
        // An inactive window counts as power 0, which stops the motor but leaves vibrationPower
        // alone. On return, the applied value of 0 differs from the requested one, so the effect
        // starts again.
        int power = active ? pad.vibrationPower[motor] : 0;
        if (power < 0) power = 0;
        if (power > 1000) power = 1000;
        if (power == pad.vibrationApplied[motor]) continue;
        if (power > 0) {
            // Power 0..1000 is scaled to DirectInput's 0..10000: 500 becomes 5000, and 1200 is
            // first clamped to 1000, giving 10000. Only the magnitude block is sent, and
            // DIEP_START starts the effect with it.
            EffectParameters p(motor == 1, power * (DI_FFNOMINALMAX / 1000));
            effect->SetParameters(&p.effect, DIEP_TYPESPECIFICPARAMS | DIEP_START);
        } else {
            effect->Stop();
        }
        pad.vibrationApplied[motor] = power;
    }
}

// Also called for pads of other kinds; their null effects, device and event are skipped. Effects
// go before their device, and the event is closed after the device that signals it is released.
void ReleaseDirectInputPad(PadRecord& pad) {
    ReleaseEffects(pad);
    if (auto* device = static_cast<IDirectInputDevice7A*>(pad.device)) {
        device->Unacquire();
        device->Release();
    }
    pad.device = nullptr;
    if (pad.event) CloseHandle(static_cast<HANDLE>(pad.event));
    pad.event = nullptr;
}

void ReleaseDirectInput() {
    if (WinInput.keyboard) {
        WinInput.keyboard->SetEventNotification(nullptr);
        WinInput.keyboard->Unacquire();
        WinInput.keyboard->Release();
        WinInput.keyboard = nullptr;
    }
    if (WinInput.keyboardEvent) CloseHandle(WinInput.keyboardEvent);
    WinInput.keyboardEvent = nullptr;
    if (WinInput.mouse) {
        WinInput.mouse->Unacquire();
        WinInput.mouse->Release();
        WinInput.mouse = nullptr;
    }
    // The object goes last, after its devices. Cleared pointers make a repeated call harmless and
    // tell WinStop that DirectInput is gone.
    if (WinInput.directInput) WinInput.directInput->Release();
    WinInput.directInput = nullptr;
    WinInput.version = 0;
}

}  // namespace Korin
