// The control for the recorded gap tests: a file played through an XAudio2 2.8 engine
// of the caller's own, without the library, as one source buffer that holds all of its
// data (the most a program can queue). Whatever gaps its recording shows come from the
// environment (the audio server, Wine's mixer, a busy machine), not from feeding.
#pragma once

#include "Windows/KrSoundWinCompat.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace WholeBuffer {

struct VoiceState {
    void* CurrentBufferContext;
    UINT32 BuffersQueued;
    UINT64 SamplesPlayed;
};

// The fmt and data chunks of a RIFF WAVE file.
inline bool ReadWav(const char* path, WAVEFORMATEX* format, std::vector<BYTE>* data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<BYTE> file;
    BYTE block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) file.insert(file.end(), block, block + n);
    std::fclose(f);
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        UINT32 size;
        std::memcpy(&size, file.data() + at + 4, 4);
        const BYTE* body = file.data() + at + 8;
        if (size > file.size() - at - 8) size = UINT32(file.size() - at - 8);
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16) {
            std::memset(format, 0, sizeof *format);
            std::memcpy(format, body, 16);
            haveFormat = true;
        } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            data->assign(body, body + size);
            return haveFormat && format->wFormatTag == WAVE_FORMAT_PCM;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace WholeBuffer

// Plays path through an XAudio2 engine of its own; wait(ms) is called while it plays
// (the caller's frame loop). 0, or 1 after printing what failed.
inline int PlayWholeBufferXAudio2(const char* path, void (*wait)(int ms)) {
    using Korin::K_XAUDIO2_BUFFER;
    using Korin::VtableCall;
    WAVEFORMATEX format;
    std::vector<BYTE> data;
    if (!WholeBuffer::ReadWav(path, &format, &data)) {
        std::printf("FAIL: cannot read %s as PCM WAV\n", path);
        return 1;
    }
    HMODULE module = LoadLibraryA("XAudio2_8.dll");
    using Create = HRESULT(WINAPI*)(void**, UINT32, UINT32);
    auto create = module ? reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(module, "XAudio2Create")))
                         : nullptr;
    void* engine = nullptr;
    if (!create || FAILED(create(&engine, 0, 0xFFFFFFFF)) || !engine) {
        std::printf("FAIL: XAudio2Create\n");
        return 1;
    }
    // Engine slots of 2.8: CreateSourceVoice 5, CreateMasteringVoice 7, Release 2; voice
    // slots: DestroyVoice 18, Start 19, SubmitSourceBuffer 21, GetState 25.
    void* master = nullptr;
    if (FAILED(VtableCall<HRESULT>(engine, 7, &master, UINT32(0), UINT32(44100), UINT32(0), LPCWSTR(nullptr),
                                   static_cast<const void*>(nullptr), int(6)))) {
        std::printf("FAIL: CreateMasteringVoice\n");
        return 1;
    }
    void* voice = nullptr;
    if (FAILED(VtableCall<HRESULT>(engine, 5, &voice, static_cast<const WAVEFORMATEX*>(&format), UINT32(0), 2.0f,
                                   static_cast<void*>(nullptr), static_cast<const void*>(nullptr),
                                   static_cast<const void*>(nullptr)))) {
        std::printf("FAIL: CreateSourceVoice\n");
        return 1;
    }
    K_XAUDIO2_BUFFER buffer = {0x40 /* end of stream */, UINT32(data.size()), data.data(), 0, 0, 0, 0, 0, nullptr};
    if (FAILED(VtableCall<HRESULT>(voice, 21, static_cast<const K_XAUDIO2_BUFFER*>(&buffer),
                                   static_cast<const void*>(nullptr))) ||
        FAILED(VtableCall<HRESULT>(voice, 19, UINT32(0), UINT32(0)))) {
        std::printf("FAIL: submit and start\n");
        return 1;
    }
    DWORD seconds = DWORD(data.size() / format.nBlockAlign / format.nSamplesPerSec);
    DWORD start = GetTickCount();
    for (;;) {
        WholeBuffer::VoiceState state = {};
        VtableCall<void>(voice, 25, &state, UINT32(0));
        if (state.BuffersQueued == 0 || GetTickCount() - start > 1000 * (seconds + 10)) break;
        wait(10);
    }
    std::printf("whole buffer played %lu ms of sound in %lu ms\n",
                static_cast<unsigned long>(1000ull * data.size() / format.nAvgBytesPerSec),
                static_cast<unsigned long>(GetTickCount() - start));
    wait(100);
    VtableCall<void>(voice, 18);
    VtableCall<void>(master, 18);
    VtableCall<ULONG>(engine, 2);
    FreeLibrary(module);
    return 0;
}
