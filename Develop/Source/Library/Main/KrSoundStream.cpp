// KrSoundStream.cpp - stream sounds: up to three sources decoded while they play into a
// one-second ring buffer. The service keeps 0.75-0.875 s of data ahead of the play
// position in 1/8 s steps, handles loop counts and endless loops, appends silence after
// the last data and stops the ring once the end has been played. Owns the sources'
// converters, images and memory streams; all state changes happen under SoundLock.
#include "KrSound.h"

#include "KrASyncLoad.h"
#include "KrBase.h"
#include "KrLog.h"
#include "KrMemory.h"

#include <cstring>

namespace Korin {

namespace {

// Methods here nest this guard, for example PlayStreamSound calls StopStreamSound and
// PrepareStreamSound, which both lock again, so SoundLock has to be re-entrant.
struct LockGuard {
    LockGuard() { KR_LOCK(&SoundSystem.SoundLock); }
    ~LockGuard() { KR_UNLOCK(&SoundSystem.SoundLock); }
};

// Ring offset of the next byte to write. Part 2 of a wrapped lock starts at ring offset 0, so
// there Written2 is already the offset. Valid only while the cursor has room left, and it must be
// read before FillSilence moves the cursor on.
int CursorWritePos(const FillCursor& c) { return c.Left1 > 0 ? c.LockOffset + c.Written1 : c.Written2; }

// Strictly inside the circular range from a forward to b.
bool InsideRange(int p, int a, int b) {
    // Both ends are excluded, and a == b counts as an empty range, not as the whole ring.
    if (a < b) return p > a && p < b;
    if (a > b) return p > a || p < b;
    return false;
}

// Distance travelled round the ring, in 0 to size - 1 for positions inside it: from 170000 to 5000
// in a ring of 176400 gives 11400. Equal positions give 0, so a full lap cannot be told from no
// movement.
int Forward(int from, int to, int size) { return to >= from ? to - from : to - from + size; }

// Rewinds to the first source and clears Active, which makes the next PrepareStreamSound refill
// the ring instead of keeping its contents. EndReached, AllSourcesDone and PlayType stay as they
// are; callers clear the first two where needed.
void ResetStream(StreamSoundPart& st) {
    st.SourceReadBytes = 0;
    st.PlayedBytes = 0;
    st.PlayedCount = 0;
    st.CurrentSource = 0;
    st.LoopJumpPending = 0;
    st.Active = 0;
}

// Fills part 1 first and then part 2; bytes that do not fit in the locked region are dropped.
void FillSilence(FillCursor& c, int bytes, int bits) {
    unsigned char v = bits == 8 ? 127 : 0;
    int n = c.Left1 < bytes ? c.Left1 : bytes;
    std::memset(c.Part1 + c.Written1, v, size_t(n));
    c.Written1 += n;
    c.Left1 -= n;
    bytes -= n;
    n = c.Left2 < bytes ? c.Left2 : bytes;
    // Part2 is null when the lock did not wrap, so it must not be touched when nothing is left for
    // it.
    if (n > 0) {
        std::memset(c.Part2 + c.Written2, v, size_t(n));
        c.Written2 += n;
        c.Left2 -= n;
    }
}

// An eighth of a second rounded down to whole frames: 176400 bytes/s with 4-byte frames gives
// 22050 / 4 = 5512 frames, or 22048 bytes. The block align must not be zero.
int Bpf(const K_WAVEFORMATEX& f) { return f.nBlockAlign * int(f.nAvgBytesPerSec / 8 / f.nBlockAlign); }

// The current source ran dry: loop, move to the next source, or end. -1 stops the write.
int NextData(SoundHandle* s, FillCursor& c, int p) {
    // Called by WriteRing when the converter delivers nothing more. On 0 the converter is
    // positioned for further reading or the end has been recorded; on -1 nothing was moved, so a
    // later service step arrives here again and retries.
    StreamSoundPart& st = s->Stream;
    int align = s->Format.nBlockAlign;
    st.PlayedCount++;
    StreamSoundSource* src = &st.Sources[st.CurrentSource];
    if (src->LoopCount == -1) {
        // Only one jump can be remembered (LoopWritePos, LoopJumpBytes). Until the play cursor has
        // passed it, a second one would overwrite it and spoil the played time, so the write stops
        // short. This matters for loops shorter than the data kept ahead.
        if (st.LoopJumpPending) return -1;
        st.SourceReadBytes = st.LoopJumpBytes = src->LoopStartSample * align;
        st.LoopJumpPending = 1;
        st.LoopWritePos = CursorWritePos(c);
        SoundConverterSeek(&src->Converter, src->LoopStartSample);
        return 0;
    }
    // LoopCount is the number of repeats after the first pass: 0 plays once, 2 plays three times.
    // A count not yet used up falls through to the rewind at the bottom.
    if (st.PlayedCount > src->LoopCount) {
        bool last = st.CurrentSource == st.SourceCount - 1;
        // A retry after this return increments PlayedCount again, which does no harm because the
        // test above is "greater than".
        if (last && st.PlayType == PlayLoop && st.LoopJumpPending) return -1;
        st.PlayedCount = 0;
        st.CurrentSource++;
        if (st.CurrentSource >= st.SourceCount) {
            st.AllSourcesDone = 1;
            if (st.PlayType != PlayLoop) {
                // EndReached ends WriteRing's loop. The end position is taken before the silence
                // is written, and together with the current play cursor it marks the stretch that
                // must still be heard before ServiceStreamSound stops the ring.
                st.EndReached = 1;
                st.EndWritePos = CursorWritePos(c);
                st.EndPlayCursor = p;
                FillSilence(c, Bpf(s->Format), s->Format.wBitsPerSample);
                return 0;
            }
            // Looping the whole list: the played time returns to 0 only when the play cursor
            // reaches this write position, not now, because the data ahead of it is still to be
            // heard.
            st.CurrentSource = 0;
            st.LoopJumpBytes = 0;
            st.LoopJumpPending = 1;
            st.LoopWritePos = CursorWritePos(c);
        }
    }
    st.SourceReadBytes = 0;
    SoundConverterSeek(&st.Sources[st.CurrentSource].Converter, 0);
    return 0;
}

// Locks bytes of the ring at offset and fills them; returns the bytes written or -1.
int WriteRing(SoundHandle* s, int offset, int bytes, int p) {
    // Sources change inside a single lock, so the last bytes of one and the first of the next lie
    // side by side in the ring. The result may be less than asked for, even 0, when NextData
    // refuses a second pending jump or the end is reached.
    StreamSoundPart& st = s->Stream;
    SoundBuffer* ring = &s->Buffers[0];
    void *p1, *p2;
    uint32_t n1, n2;
    if (SoundBufferLock(ring, uint32_t(offset), uint32_t(bytes), &p1, &n1, &p2, &n2) != 0) return -1;
    FillCursor c;
    c.LockOffset = offset;
    c.Part1 = static_cast<unsigned char*>(p1);
    c.Part2 = static_cast<unsigned char*>(p2);
    c.Size1 = int(n1);
    c.Size2 = p2 ? int(n2) : 0;
    c.Written1 = c.Written2 = 0;
    c.Left1 = c.Size1;
    c.Left2 = c.Size2;
    // A source that delivers nothing even after starting over counts as the end; this
    // keeps a source of no data at all from looping here for ever.
    int dry = 0;
    while ((c.Left1 > 0 || c.Left2 > 0) && !st.EndReached) {
        SoundConverter* conv = &st.Sources[st.CurrentSource].Converter;
        int got;
        if (c.Left1 > 0) {
            got = SoundConverterRead(conv, c.Part1 + c.Written1, c.Left1);
            if (got > 0) {
                c.Written1 += got;
                c.Left1 -= got;
            }
        } else {
            got = SoundConverterRead(conv, c.Part2 + c.Written2, c.Left2);
            if (got > 0) {
                c.Written2 += got;
                c.Left2 -= got;
            }
        }
        if (got > 0) {
            st.SourceReadBytes += got;
            dry = 0;
            continue;
        }
        // The counter restarts with each successful read, so only an unbroken run of empty reads
        // gets here; the rest of the lock is then filled with silence.
        if (++dry > 2 * (kSoundMaxSources + 1)) {
            FillSilence(c, c.Left1 + c.Left2, s->Format.wBitsPerSample);
            break;
        }
        if (NextData(s, c, p) != 0) break;
    }
    // Only the bytes really filled are handed back, and the same sum is returned so that the
    // caller moves WritePos by exactly that much.
    SoundBufferUnlock(ring, p1, uint32_t(c.Written1), p2, uint32_t(c.Written2));
    return c.Written1 + c.Written2;
}

// Sets LimitPos 0.75 s behind the new write position. A play cursor strictly between WritePos and
// LimitPos, going forward round the ring, therefore has more than 0.75 s of data ahead. With
// 176400 bytes/s and a ring of that size, WritePos 10000 gives 10000 - 132300 + 176400 = 54100.
void AdvanceWritePos(SoundHandle* s, int written) {
    StreamSoundPart& st = s->Stream;
    const K_WAVEFORMATEX& f = s->Format;
    st.WritePos = (st.WritePos + written) % st.StreamBufferBytes;
    int ahead = int(int64_t(f.nAvgBytesPerSec) * 192 / 256);
    int lag = f.nBlockAlign * ((ahead + f.nBlockAlign - 1) / f.nBlockAlign);
    st.LimitPos = st.WritePos - lag;
    if (st.LimitPos < 0) st.LimitPos += st.StreamBufferBytes;
}

void CloseSource(StreamSoundSource* src, bool ownsStream) {
    // Copied before the converter is closed, so that closing the file below does not depend on
    // what SoundConverterClose leaves in the converter.
    StreamSource fileSource = src->Converter.Source;
    // The converter goes first because it reads from the image or stream released after it.
    if (src->Converter.Initialized) SoundConverterClose(&src->Converter);
    if (src->Image) KR_FREE(src->Image);
    src->Image = nullptr;
    // Sources held in memory are left out: AddStreamSourceFile closed their file as soon as it had
    // been copied.
    if (ownsStream && src->Type == int(SoundDataType::FileStream) && fileSource.functions.Close)
        fileSource.functions.Close(fileSource.stream);
    if (src->OwnMemory) CloseMemoryBlockStream(src->OwnMemory);
    src->OwnMemory = nullptr;
}

}  // namespace

// One second of data rounded up to whole frames: 11025 bytes/s with 2-byte frames gives 11026. A
// zero block align counts as 1, and only the low 24 bits of the byte rate are used.
int StreamBufferBytesFor(const K_WAVEFORMATEX& f) {
    int align = f.nBlockAlign ? f.nBlockAlign : 1;
    int avg = int(f.nAvgBytesPerSec & 0xFFFFFF);
    return align * ((avg + align - 1) / align);
}

// ---- adding sources -------------------------------------------------------------------
int AddStreamSource(const SoundCreateSettings& settings, const StreamSource* stream, int loopCount, SoundHandle* s,
                    int type) {
    // The first source decides the format and creates the ring; later ones must match it.
    // SourceCount is raised only near the end, so a failed call leaves the slot unused and the
    // next call clears it again. On failure the passed stream is not closed here and stays with
    // the caller.
    StreamSoundPart& st = s->Stream;
    if (st.SourceCount > 0) {
        if (s->Kind != SoundKind::Stream)
            return LogWrite("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
        int playing = 0;
        if (SoundBufferIsPlaying(&s->Buffers[0], &playing) == 0 && playing)
            return LogWrite("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
        if (st.SourceCount >= kSoundMaxSources) return LogWrite("ストリーム風サウンドの制御データ領域がいっぱいです\n");
    }
    // Anything but data kept in memory is read from the given stream, and such a source
    // owns that stream (closed on release), whatever number the caller passed.
    if (type != int(SoundDataType::MemoryCompressed)) type = int(SoundDataType::FileStream);
    StreamSoundSource* src = &st.Sources[st.SourceCount];
    std::memset(src, 0, sizeof *src);
    src->Type = type;
    SourceSeek(stream, 0, 0);
    if (type == int(SoundDataType::MemoryCompressed)) {
        SourceSeek(stream, 0, 2);
        int64_t size = SourceTell(stream);
        SourceSeek(stream, 0, 0);
        // Sizes are kept as int, so an empty stream or one of 0x7fffffff bytes or more is refused
        // in the same way as a failed allocation.
        src->Image = size > 0 && size < 0x7fffffff ? static_cast<unsigned char*>(KR_ALLOC(size_t(size))) : nullptr;
        if (!src->Image) {
            LogFormat("ストリームの読み込みに必要なメモリの確保に失敗しました");
            return LogFormat("音声データの読み込みに失敗しました");
        }
        src->ImageSize = int(SourceRead(stream, src->Image, 1, size_t(size)));
        src->OwnMemory = OpenMemoryBlockStream(src->Image, uint32_t(src->ImageSize));
        if (!src->OwnMemory) {
            KR_FREE(src->Image);
            src->Image = nullptr;
            return LogFormat("音声データの読み込みに失敗しました");
        }
        MakeMemoryStreamSource(&src->Stream, src->OwnMemory);
        if (SoundConverterSetup(&src->Converter, &src->Stream, settings.DisableDecoderMask, settings.OggBytesPerSample,
                                settings.OggMultiplexReader) != 0) {
            CloseMemoryBlockStream(src->OwnMemory);
            src->OwnMemory = nullptr;
            KR_FREE(src->Image);
            src->Image = nullptr;
            return LogFormat("音声データのオープンに失敗しました");
        }
    } else {
        if (SoundConverterSetup(&src->Converter, stream, settings.DisableDecoderMask, settings.OggBytesPerSample,
                                settings.OggMultiplexReader) != 0)
            return LogFormat("音声データのオープンに失敗しました");
    }
    const K_WAVEFORMATEX* f = SoundConverterGetFormat(&src->Converter);
    if (st.SourceCount > 0) {
        // All sources are decoded into one ring, so the whole format must agree, cbSize included.
        // The structure is packed to 18 bytes without padding, which makes a byte comparison
        // exact.
        if (std::memcmp(f, &s->Format, sizeof(K_WAVEFORMATEX)) != 0) {
            // Passing false leaves the file open: the caller closes it when this call fails, and
            // closing it here too would close it twice.
            CloseSource(src, false);
            return LogFormat("フォーマットの違う音声データは同時に使うことは出来ません");
        }
    } else {
        // The format is copied into the sound first because the ring size and the buffer
        // description below both use that copy.
        s->Format = *f;
        st.StreamBufferBytes = StreamBufferBytesFor(s->Format);
        K_DSBUFFERDESC d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = 36;
        d.dwBufferBytes = uint32_t(st.StreamBufferBytes);
        d.lpwfxFormat = &s->Format;
        d.dwFlags = K_DSBCAPS_GETCURRENTPOSITION2 | K_DSBCAPS_GLOBALFOCUS | K_DSBCAPS_CTRLVOLUME | K_DSBCAPS_CTRLPAN |
                    K_DSBCAPS_CTRLFREQUENCY | K_DSBCAPS_STATIC;
        if (SoundBufferCreate(&s->Buffers[0], &d, nullptr) != 0) LogWrite("ストリーム風サウンドバッファの作成に失敗しました\n");
        s->BufferCount = 1;
        s->Kind = SoundKind::Stream;
        {
            LockGuard lock;
            // Done for the first source only, so a sound enters the list once however many sources
            // it gets. Active is still off at this point, and ServiceStreamSound leaves the sound
            // alone until it has been prepared.
            StreamListInsert(s);
        }
        s->Frequency = int(s->Format.nSamplesPerSec);
    }
    // Stored in 8 bits, hence the clamp: 200 becomes 127, and anything below -1 becomes -1, the
    // endless loop.
    src->LoopCount = int8_t(loopCount < -1 ? -1 : loopCount > 127 ? 127 : loopCount);
    if (st.SourceCount > 0) {
        // The ring may already hold the end of the earlier sources: prepare it afresh.
        LockGuard lock;
        ResetStream(st);
        st.EndReached = 0;
        st.AllSourcesDone = 0;
    }
    st.SourceCount++;
    int64_t total = 0;
    // Each source counts once whatever its loop count, and one whose converter reports no length
    // adds nothing. The total is the upper bound for seeking and for the reported time.
    for (int i = 0; i < st.SourceCount; i++) {
        int bytes = SoundConverterTotalBytes(&st.Sources[i].Converter);
        if (bytes > 0) total += bytes / s->Format.nBlockAlign;
    }
    st.TotalSamples = total > 0x7fffffff ? 0x7fffffff : int(total);
    return 0;
}

int AddStreamSourceFile(const SoundCreateSettings& settings, const char* path, int loopCount, SoundHandle* s, int type) {
    StreamHandle file = StreamOpen(path, 0, 1, 0);
    if (!file) return LogFormat("右記のＷＡＶファイルのロードに失敗しました：%s ", path);
    StreamSource src;
    MakeFileStreamSource(&src, file);
    // Taken before the call, because AddStreamSource raises SourceCount and the ownership flag
    // belongs to the slot it filled.
    int index = s->Stream.SourceCount;
    if (AddStreamSource(settings, &src, loopCount, s, type) != 0) {
        StreamClose(file);
        return LogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s ", path);
    }
    s->Stream.SourceOwnsStream[index] = 1;
    // The data was copied into memory: the file is no longer needed.
    if (type == int(SoundDataType::MemoryCompressed)) StreamClose(file);
    return 0;
}

int AddStreamSourceMemory(const SoundCreateSettings& settings, const void* image, int size, int loopCount, SoundHandle* s,
                          int type) {
    MemoryBlockStream* m = OpenMemoryBlockStream(image, uint32_t(size));
    if (!m) return LogWrite("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    StreamSource src;
    MakeMemoryStreamSource(&src, m);
    int index = s->Stream.SourceCount;
    (void)type;  // the image is in memory either way, so it is always copied
    int r = AddStreamSource(settings, &src, loopCount, s, int(SoundDataType::MemoryCompressed));
    // AddStreamSource has made its own copy of the image and its own stream over it, so this
    // temporary stream is closed on success and failure alike.
    CloseMemoryBlockStream(m);
    if (r != 0) return LogWrite("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    s->Stream.SourceOwnsStream[index] = 1;
    return 0;
}

// ---- preparing, playing, stopping -------------------------------------------------------
void PrepareStreamSound(SoundHandle* s) {
    StreamSoundPart& st = s->Stream;
    // A stream that is still Active keeps its ring: this is how a stopped sound goes on from where
    // it was when played again.
    if (s->Kind != SoundKind::Stream || st.Active || st.SourceCount == 0) return;
    int playing = 0;
    if (!IsLoadingThread() && SoundBufferIsPlaying(&s->Buffers[0], &playing) == 0 && playing) return;
    SoundBufferSetPosition(&s->Buffers[0], 0);
    // SourceReadBytes is 0 after a reset, or the position left by SeekStreamSound, so decoding
    // starts at the right frame in both cases.
    SoundConverterSeek(&st.Sources[st.CurrentSource].Converter, st.SourceReadBytes / s->Format.nBlockAlign);
    // This marker makes the service call below take its prefill branch. LastPlayCursor is set to 0
    // to match the rewound ring; otherwise the first accounting would add a distance that was not
    // played.
    st.WritePos = kStreamNotFilled;
    st.LimitPos = -1;
    st.LastPlayCursor = 0;
    st.EndReached = 0;
    LockGuard lock;
    st.Active = 1;
    ServiceStreamSound(s);
}

// With fromTop 1 the sound starts over, which also discards a position set by SeekStreamSound.
// With 0 a sound already playing is refused, and a stopped one resumes.
int PlayStreamSound(SoundHandle* s, int playType, int fromTop) {
    StreamSoundPart& st = s->Stream;
    LockGuard lock;
    int playing = 0;
    if (SoundBufferIsPlaying(&s->Buffers[0], &playing) != 0) return -1;
    if (fromTop == 0 && playing) return -1;
    StopStreamSound(s);
    // Bit 2 differs between the old and the new play type. Once the last source has been used up,
    // the ring holds what the old type put after it, either silence or the start again, so it has
    // to be filled anew.
    if (((playType ^ st.PlayType) & 2) && st.AllSourcesDone) {
        st.AllSourcesDone = 0;
        ResetStream(st);
    }
    if (fromTop == 1) {
        st.AllSourcesDone = 0;
        // Nothing has been played yet when PlayedBytes is 0, so a ring already prepared is kept.
        if (st.PlayedBytes != 0) ResetStream(st);
    }
    st.PlayType = playType;
    PrepareStreamSound(s);
    if (PushSoundSettings(s, &s->Buffers[0]) != 0) return LogFormat("サウンドの音量・パン・再生周波数の設定に失敗しました");
    // The ring itself loops for every play type; repeats and the end of the sound are handled in
    // the data written into it.
    if (SoundBufferPlay(&s->Buffers[0], 1) != 0) return -1;
    return 0;
}

// Active and the ring contents survive a stop, so the next play can resume. The position is
// accounted for first, so that the time played up to the stop is counted.
int StopStreamSound(SoundHandle* s) {
    if (s->Kind != SoundKind::Stream) return -1;
    LockGuard lock;
    SoundBuffer* ring = &s->Buffers[0];
    uint32_t p = 0;
    if (SoundBufferGetPosition(ring, &p, nullptr) == 0) AccountStreamPlayed(s, int(p));
    // A ring held by a deactivation pause is already stopped; stopping must still drop
    // the hold, or the reactivation would start the stopped sound again.
    s->Paused[0] = 0;
    s->PausedWhilePlaying[0] = 0;
    int playing = 0;
    if (SoundBufferIsPlaying(ring, &playing) != 0) return ring->Valid ? -1 : 0;
    if (playing) SoundBufferStop(ring);
    return 0;
}

int SeekStreamSound(SoundHandle* s, int frame) {
    StreamSoundPart& st = s->Stream;
    // Limited to a single source, since a frame number is applied directly to that source's
    // converter.
    if (s->Kind != SoundKind::Stream || st.SourceCount != 1 || s->Format.nBlockAlign == 0) return -1;
    LockGuard lock;
    StopStreamSound(s);
    if (frame < 0) frame = 0;
    if (frame > st.TotalSamples) frame = st.TotalSamples;
    // The next play prepares the ring from here (PrepareStreamSound seeks the converter
    // to SourceReadBytes) and counts the played time on from it.
    ResetStream(st);
    st.AllSourcesDone = 0;
    // Must follow ResetStream, which zeroes both counters. Frame 44100 with 4-byte frames gives
    // 176400 bytes, reported as 1000 ms at 44100 Hz.
    st.SourceReadBytes = frame * s->Format.nBlockAlign;
    st.PlayedBytes = st.SourceReadBytes;
    return 0;
}

int CheckStreamSound(SoundHandle* s) {
    // A paused ring is stopped on the device, so the answer comes from what it was doing when it
    // was paused.
    if (s->Paused[0]) return s->PausedWhilePlaying[0] ? 1 : 0;
    int playing = 0;
    if (SoundBufferIsPlaying(&s->Buffers[0], &playing) != 0) return s->Buffers[0].Valid ? -1 : 0;
    return playing;
}

// ---- accounting and time --------------------------------------------------------------
void AccountStreamPlayed(SoundHandle* s, int p) {
    // Adds the distance the play cursor moved since the last call. Since positions wrap, this has
    // to run at least once per lap of the one-second ring, or whole laps are lost.
    StreamSoundPart& st = s->Stream;
    if (p == st.LastPlayCursor || st.StreamBufferBytes <= 0) return;
    int last = st.LastPlayCursor;
    int l = st.LoopWritePos;
    // Tests whether the jump position lies on the way from last to p; the second form is for a
    // cursor that wrapped past the ring's end.
    bool passed = last < p ? (last <= l && l <= p) : (l >= last || l <= p);
    if (st.LoopJumpPending && passed) {
        // Time restarts at the jump target plus what was played beyond it. In a ring of 176400
        // with last 170000, jump at 175000, p 5000 and target 0, the result is 6400. Clearing the
        // flag lets NextData record the next jump.
        st.PlayedBytes = st.LoopJumpBytes + Forward(l, p, st.StreamBufferBytes);
        st.LoopJumpPending = 0;
    } else {
        st.PlayedBytes += Forward(last, p, st.StreamBufferBytes);
    }
    st.LastPlayCursor = p;
}

int GetStreamSoundCurrentTime(SoundHandle* s) {
    LockGuard lock;
    uint32_t p = 0;
    if (SoundBufferGetPosition(&s->Buffers[0], &p, nullptr) == 0) AccountStreamPlayed(s, int(p));
    const K_WAVEFORMATEX& f = s->Format;
    if (!f.nBlockAlign || !f.nSamplesPerSec) return -1;
    int64_t ms = int64_t(s->Stream.PlayedBytes / f.nBlockAlign) * 1000 / f.nSamplesPerSec;
    int64_t total = int64_t(s->Stream.TotalSamples) * 1000 / f.nSamplesPerSec;
    // PlayedBytes also counts the silence played after the end, so the time is held at the total
    // length.
    return int(ms > total ? total : ms);
}

// ---- the service step -----------------------------------------------------------------
int ServiceStreamSound(SoundHandle* s) {
    // Does at most one write per call. 0 means a step was done or a stopped ring is already
    // filled; -1 means there is nothing to write now, or a device call failed.
    StreamSoundPart& st = s->Stream;
    if (s->Kind != SoundKind::Stream || !st.Active || st.StreamBufferBytes <= 0) return -1;
    LockGuard lock;
    SoundBuffer* ring = &s->Buffers[0];
    const K_WAVEFORMATEX& f = s->Format;
    uint32_t pos = 0;
    if (SoundBufferGetPosition(ring, &pos, nullptr) != 0) return -1;
    int p = int(pos);
    AccountStreamPlayed(s, p);
    int bpf = Bpf(f);
    int playing = 0;
    if (SoundBufferIsPlaying(ring, &playing) != 0) return -1;

    if (st.EndReached) {
        // True once the cursor is outside the stretch from EndPlayCursor to EndWritePos, which may
        // wrap. With 160000 and 100000, playback goes on through the ring's end and stops when p
        // is between 100001 and 159999.
        bool left = st.EndPlayCursor < st.EndWritePos ? (p < st.EndPlayCursor || p > st.EndWritePos)
                  : st.EndPlayCursor > st.EndWritePos ? (p > st.EndWritePos && p < st.EndPlayCursor)
                                                      : p != st.EndPlayCursor;
        if (left) {
            SoundBufferStop(ring);
            st.EndReached = 0;
            ResetStream(st);
            return 0;
        }
        // The remaining data is still being heard, so silence is kept ahead of the cursor; without
        // it the looping ring would replay old data after the end.
        if (InsideRange(p, st.WritePos, st.LimitPos)) return -1;
        void *p1, *p2;
        uint32_t n1, n2;
        if (SoundBufferLock(ring, uint32_t(st.WritePos), uint32_t(bpf), &p1, &n1, &p2, &n2) != 0) return -1;
        FillCursor c = {st.WritePos, static_cast<unsigned char*>(p1), static_cast<unsigned char*>(p2), int(n1),
                        p2 ? int(n2) : 0, 0, 0, int(n1), p2 ? int(n2) : 0};
        FillSilence(c, bpf, f.wBitsPerSample);
        SoundBufferUnlock(ring, p1, uint32_t(c.Written1), p2, uint32_t(c.Written2));
        AdvanceWritePos(s, c.Written1 + c.Written2);
        return 0;
    }

    if (playing) {
        if (st.WritePos < 0) return -1;
        // More than 0.75 s is already waiting. Writing only below that mark keeps the lead at no
        // more than 0.875 s after a 1/8 s piece, so unplayed data in the one-second ring is not
        // overwritten.
        if (InsideRange(p, st.WritePos, st.LimitPos)) return -1;
        int lead = Forward(p, st.WritePos, st.StreamBufferBytes);
        // The lead in 1/512 s. From 192 (0.375 s) up, one 1/8 s piece is written; below that, the
        // amount that brings the lead back to 0.375 s. At 176400 bytes/s with 4-byte frames, d =
        // 100 gives 92 * 176400 / 512, rounded down to 31696 bytes.
        int64_t d = int64_t(lead) * 512 / f.nAvgBytesPerSec;
        int amount = d > 191 ? bpf : int(f.nBlockAlign * (((192 - d) * f.nAvgBytesPerSec / 512) / f.nBlockAlign));
        if (amount <= 0) return -1;
        int written = WriteRing(s, st.WritePos, amount, p);
        if (written < 0) return -1;
        AdvanceWritePos(s, written);
        return 0;
    }
    if (st.WritePos != kStreamNotFilled) return 0;
    // First fill of a stopped ring: 0.75 s in whole frames, written from offset 0, where playback
    // will begin.
    int prefill = f.nBlockAlign * int((int64_t(f.nAvgBytesPerSec) * 192 / 256) / f.nBlockAlign);
    int written = WriteRing(s, 0, prefill, p);
    if (written < 0) return -1;
    st.WritePos = written % st.StreamBufferBytes;
    st.LimitPos = 0;
    return 0;
}

// ---- release --------------------------------------------------------------------------
void ReleaseStreamSound(SoundHandle* s) {
    // The sound leaves the list and becomes inactive under the lock before its sources are closed,
    // because the service step reads through their converters. The ring buffer itself is not
    // released here.
    StreamSoundPart& st = s->Stream;
    {
        LockGuard lock;
        StreamListRemove(s);
        st.Active = 0;
    }
    for (int i = 0; i < st.SourceCount; i++) CloseSource(&st.Sources[i], st.SourceOwnsStream[i] != 0);
    st.SourceCount = 0;
}

}  // namespace Korin
