// Plays sounds through the library's real back ends under Wine, started and stopped by
// LibraryStartup and LibraryShutdown; sound_play.sh records the
// null sink meanwhile and checks the recording. The program checks what it can see
// itself (device kind, log lines, handle states, times) and exits non-zero on a fault.
//
//   sound_play.exe <scenario> <xaudio2|xaudio27|dsound> <fixture folder> <log folder>
//
// xaudio27 takes XAudio2 through COM (2.7, else 2.6) even where XAudio2_8.dll exists.
//
// Scenarios: tone (1 s of 440 Hz, PlayNormal), loop (a 0.5 s tone looped for 1.5 s, then
// stopped), pan (tone with pan -10000), stream (an 8 s Vorbis sweep streamed from the file
// until it ends by itself), mp3 and adpcm (files decoded through ACM, played),
// startup (start-up log lines of the back end, no sound), pitch (the 1 s tone at three
// times its rate), long and longstream (a 3 s tone in the fixture folder, tone3s.wav,
// played whole or streamed, or longraw: played by the program's own XAudio2 engine as one
// whole buffer; sound_gaps.sh counts the gaps in their recordings). Every
// scenario also checks that the sound thread exists on several processors and runs at
// time-critical priority.
#include "Korin.h"
#include "KrLibrary.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSound.h"
#include "KrSoundConvert.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"
#include "Windows/KrSoundWinCompat.h"
#include "sound_whole_buffer.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Korin;

namespace {

std::string gFixtures, gLogs;
using KorinTest::Check;

std::string Fixture(const char* name) { return gFixtures + "/" + name; }

std::string ReadLog() { return KorinTest::ReadFile(gLogs + "/Log.txt"); }

// Waits like a frame loop does: a window that is not pumped stalls Wine's audio.
void Wait(int ms) {
    DWORD start = GetTickCount();
    while (int(GetTickCount() - start) < ms) {
        PumpMessages();
        Sleep(5);
    }
}

bool Logged(const char* utf8) { return ReadLog().find(KorinTest::Sjis(utf8)) != std::string::npos; }

int Load(const char* name, SoundDataType type = SoundDataType::MemoryPcm) {
    SoundCreateSettings s;
    GetSoundCreateSettings(&s);
    s.DataType = type;
    int h = LoadSoundHandle(s, Fixture(name).c_str(), 1);
    Check(h >= 0, "load");
    return h;
}

void Tone() {
    int h = Load("tone440_s16.wav");
    Check(GetSoundHandleTotalTime(h) == 1000, "total time of the tone");
    DWORD start = GetTickCount();
    Check(PlaySoundHandle(h, PlayNormal) == 0, "play normal");
    DWORD took = GetTickCount() - start;
    std::printf("PlayNormal returned after %lu ms\n", static_cast<unsigned long>(took));
    Check(took >= 800 && took < 3000, "PlayNormal waits for the end");
    Check(CheckSoundHandle(h) == 0, "ended");
    Wait(200);
}

void Loop() {
    int h = Load("tone440_u8.wav");
    Check(PlaySoundHandle(h, PlayLoop) == 0, "play loop");
    Wait(1500);
    Check(CheckSoundHandle(h) == 1, "a looped sound keeps playing past its length");
    Check(StopSoundHandle(h) == 0, "stop");
    Check(CheckSoundHandle(h) == 0, "stopped");
    Wait(800);  // the recording's tail must be silent
}

void Pan() {
    int h = Load("tone440_s16.wav");
    Check(SetSoundHandlePan(h, -10000) == 0, "pan");
    Check(PlaySoundHandle(h, PlayNormal) == 0, "play");
    Wait(200);
}

void Stream() {
    int h = Load("sweep8s.ogg", SoundDataType::FileStream);
    SoundHandle* rec = GetSoundHandleRecord(h);
    Check(rec && rec->Kind == SoundKind::Stream, "a stream sound");
    int total = GetSoundHandleTotalTime(h);
    std::printf("total %d ms\n", total);
    Check(total > 7900 && total < 8100, "total time of the sweep");
    DWORD before = GetTickCount();
    Check(PlaySoundHandle(h, PlayBack) == 0, "play");
    DWORD start = GetTickCount();
    // The clock and the sound's time may start apart (the device's latency, the wait
    // for an active window); what matters is that they then run together.
    int last = 0, lowDrift = 1 << 30, highDrift = -(1 << 30);
    bool backwards = false;
    DWORD reachedEnd = 0;
    while (CheckSoundHandle(h) == 1 && GetTickCount() - start < 15000) {
        Sleep(16);  // a frame loop
        PumpMessages();
        int t = GetSoundHandleCurrentTime(h);
        DWORD now = GetTickCount();
        if (CheckSoundHandle(h) != 1) break;
        if (t < last) backwards = true;
        int drift = int(now - start) - t;
        if (t > 500 && t < total - 500) {
            if (drift < lowDrift) lowDrift = drift;
            if (drift > highDrift) highDrift = drift;
        }
        if (t >= total - 30 && !reachedEnd) reachedEnd = now;
        last = t;
        Check(t <= total, "the current time never passes the total");
    }
    DWORD end = GetTickCount();
    std::printf("play took %lu ms; stream ended %lu ms after it, last time %d ms, drift %d..%d ms, end %ld ms after "
                "the data\n",
                static_cast<unsigned long>(start - before), static_cast<unsigned long>(end - start), last, lowDrift,
                highDrift, reachedEnd ? long(end - reachedEnd) : -1L);
    Check(!backwards, "the current time only moves forward");
    Check(highDrift - lowDrift < 400, "the current time follows the clock");
    Check(reachedEnd != 0, "the current time reached the end of the data");
    Check(reachedEnd && end - reachedEnd < 400, "the stream ends by itself soon after its data");
    Check(CheckSoundHandle(h) == 0, "ended");
    Wait(300);
}

void Mp3() {
    int h = Load("tone440.mp3");
    SoundHandle* m = GetSoundHandleRecord(h);
    Check(m && m->Format.nSamplesPerSec == 44100 && m->Format.wBitsPerSample == 16, "MP3 decodes to 16-bit PCM");
    int samples = GetSoundHandleTotalSamples(h);
    std::printf("mp3 samples %d\n", samples);
    Check(samples >= 44100 && samples <= 44100 + 4 * 1152, "MP3 length from its frames");
    Check(PlaySoundHandle(h, PlayNormal) == 0, "play the MP3");
    Wait(200);
}

void Adpcm() {
    int h = Load("tone440_adpcm.wav");
    SoundHandle* a = GetSoundHandleRecord(h);
    Check(a && a->Format.wBitsPerSample == 16 && a->Format.nSamplesPerSec == 22050, "ADPCM decodes to 16-bit PCM");
    int samples = GetSoundHandleTotalSamples(h);
    std::printf("adpcm samples %d\n", samples);
    Check(samples >= 11000 && samples <= 11400, "ADPCM length");
    Check(PlaySoundHandle(h, PlayNormal) == 0, "play the ADPCM sound");
    Wait(200);
}

// A rate above twice the data's own: the tone must sound three times as high.
void Pitch() {
    int h = Load("tone440_s16.wav");
    Check(SetSoundHandleFrequency(h, 132300) == 0, "set three times the data's rate");
    DWORD start = GetTickCount();
    Check(PlaySoundHandle(h, PlayNormal) == 0, "play");
    DWORD took = GetTickCount() - start;
    std::printf("PlayNormal returned after %lu ms\n", static_cast<unsigned long>(took));
    Check(took >= 250 && took < 1500, "a third of the length at three times the rate");
    Wait(200);
}

// A 3 s tone (made by the script) as a plain sound or streamed, for the gap count.
void Long(SoundDataType type) {
    int h = Load("tone3s.wav", type);
    Check(GetSoundHandleTotalTime(h) == 3000, "total time of the long tone");
    Check(PlaySoundHandle(h, PlayNormal) == 0, "play normal");
    Wait(200);
}

// The same tone through an XAudio2 engine of this program's own, as one whole buffer:
// the control that sound_gaps.sh compares the library's recordings with, in the same
// process and frame loop.
void LongRaw() { Check(PlayWholeBufferXAudio2(Fixture("tone3s.wav").c_str(), Wait) == 0, "whole-buffer control"); }

void StartupLines(bool directSound) {
    if (directSound) {
        Check(Logged("DirectSound の初期化を行います"), "DirectSound start-up line");
        Check(Logged("DirectSound デバイスを列挙します"), "device enumeration line");
        Check(Logged("利用可能サンプリング精度"), "capability lines");
        Check(!Logged("無音バッファの作成に失敗しました"), "silent buffer made");
        Check(Logged("DirectSound の初期化は正常に終了しました"), "DirectSound last line");
    } else {
        Check(Logged("XAudio2 の初期化を行います"), "XAudio2 start-up line");
        Check(Logged("XAudio2_8.dll を使用します") || Logged("XAudio2 インターフェースの取得を行います"),
              "XAudio2 module line");
        Check(Logged("XAudio2 の初期化は正常に終了しました"), "XAudio2 last line");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::printf("usage: sound_play <scenario> <xaudio2|dsound> <fixtures> <logs>\n");
        return 2;
    }
    std::string scenario = argv[1];
    bool directSound = std::strcmp(argv[2], "dsound") == 0;
    bool com = std::strcmp(argv[2], "xaudio27") == 0;
    SetXAudio2ComOnlyForTest(com ? 1 : 0);
    gFixtures = argv[3];
    gLogs = argv[4];
    SetLogFolderPath(gLogs.c_str());
    SetUseDirectSound(directSound ? 1 : 0);
    ChangeWindowMode(1);
    if (LibraryStartup() != 0) {
        std::printf("FAIL: start-up\n%s", ReadLog().c_str());
        return 1;
    }
    if (GetSoundDeviceKind() < 0) {
        std::printf("FAIL: no sound device\n%s", ReadLog().c_str());
        return 1;
    }
    Check(GetSoundDeviceKind() == (directSound ? 1 : 0), "the asked-for back end is in use");
    StartupLines(directSound);
    std::printf("%d processors, sound thread %d\n", SystemState.ProcessorCount, SoundSystem.HasSoundThread);
    Check(SoundSystem.HasSoundThread == (SystemState.ProcessorCount > 1 ? 1 : 0), "a sound thread on several processors");
    if (SoundSystem.HasSoundThread)
        Check(GetThreadPriority(SoundSystem.SoundThread.handle) == THREAD_PRIORITY_TIME_CRITICAL,
              "the sound thread runs at time-critical priority");
    if (com) {
        Check(Logged("XAudio2 インターフェースの取得を行います"), "the COM path was taken");
        Check(Logged("成功 Ver2.7") || Logged("成功 Ver2.6"), "an XAudio2 2.7 or 2.6 object");
        Check(Logged("X3DAudio.DLL の読み込み中... 成功"), "X3DAudio1_7.dll loaded");
        Check(Logged("チャンネル数:"), "the device details");
    }
    if (scenario == "tone") Tone();
    else if (scenario == "loop") Loop();
    else if (scenario == "pan") Pan();
    else if (scenario == "stream") Stream();
    else if (scenario == "mp3") Mp3();
    else if (scenario == "adpcm") Adpcm();
    else if (scenario == "pitch") Pitch();
    else if (scenario == "long") Long(SoundDataType::MemoryPcm);
    else if (scenario == "longstream") Long(SoundDataType::FileStream);
    else if (scenario == "longraw") LongRaw();
    else if (scenario != "startup") Check(false, "unknown scenario");
    LibraryShutdown();
    if (directSound) Check(Logged("DirectSound の終了処理は正常に終了しました"), "DirectSound shutdown line");
    Check(SoundSystem.Initialized == false, "the sound system is down after shutdown");
    KorinTest::CheckNoLiveBlocks();
    const int rc = KorinTest::CheckExitCode();
    if (rc) std::printf("---- log ----\n%s\n", ReadLog().c_str());
    std::printf("%s: %s\n", scenario.c_str(), rc ? "FAILED" : "ok");
    return rc;
}
