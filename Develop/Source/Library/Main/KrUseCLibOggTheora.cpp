// KrUseCLibOggTheora.cpp - the Ogg Theora movie decoder over libogg and libtheora.
//
// Opening reads the Theora headers and scans the file once: every page of the Theora
// stream that completes a frame gets an entry (where it starts, the first frame it
// completes, whether it begins with the tail of an earlier packet), every frame its
// key-frame flag, every time slot the frame shown in it. The decoding thread then keeps
// a stock of planar frames from the wanted frame on (wrapping at the end, for looping
// movies); a frame behind the decoder, or far ahead of it, is reached by restarting at
// the page of the last key frame before it, and frames before that key frame are read
// but never decoded. Owns the record, the thread, the tables, the stock and the frame
// image; never closes the file.
#include "KrUseCLibOgg.h"

#include "KrBase.h"
#include "KrBaseImage.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrThread.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <cstring>

namespace Korin {

namespace {

constexpr int kReadPiece = 4096;
constexpr int kTableStep = 1000;
// A movie longer than this (about 46 hours at 25 frames per second) is indexed only so
// far; a granule position that jumps further ahead than kMaxTimeGap slots is damaged
// and counts as the next slot.
constexpr int kMaxFrames = 1 << 22;
constexpr int kMaxTimeGap = 100000;
// The coded frame (and so the picture) may hold at most this many pixels: libtheora
// keeps several planar copies of it and the frame image four bytes a pixel.
constexpr int64_t kMaxFramePixels = 4096 * 4096;
constexpr int kMaxStock = 64;

struct PageEntry {
    int64_t FileOffset;
    int FirstFrame;  // the first frame that the page completes
    int FrameCount;  // frames completed in the page
    int Continued;   // the page begins with the tail of a packet from an earlier page
};

struct StockFrame {
    int Valid;
    int Frame;
    uint8_t* Plane[3];
    size_t Bytes[3];
    int Width[3], Height[3];
};

}  // namespace

struct TheoraDecoder {
    TrackedCriticalSection Lock;
    // Shared with the thread, under Lock.
    int ThreadState;  // 0 idle, 1 decoding, 3 ended, 4 waiting for a first frame to be named
    int ExitRequest;
    int EndOfData;   // the thread could not read EndFrame
    int EndFrame;
    int LastActiveTime;
    int WantedFrame;  // stream frame, -1 until the first seek
    int CurrentTimeFrame;
    int Looping;      // the stock runs on across the end into the first frames
    StockFrame* Stock;
    int StockCount;
    int64_t PacketsRead, PacketsDecoded;

    LibraryThread Thread;
    int ThreadMade;
    // Automatic-reset events: Wake tells the thread that the wanted frame changed (or
    // that it must end), Stored tells a waiting UpdateTheoraFrame that the stock changed.
    KrSysEvent Wake;
    KrSysEvent Stored;
    StreamSource Source;

    // The Ogg and Theora states: the opening thread's until the decoding thread starts,
    // the decoding thread's afterwards.
    ogg_sync_state Sync;
    ogg_stream_state Stream;
    int StreamMade;
    th_info Info;
    th_comment Comment;
    th_setup_info* Setup;
    th_dec_ctx* Dec;
    int Serial;
    int Decoded;       // the last stream frame read, -1 before the first
    int PictureValid;  // the decoder's picture is frame Decoded
    int ChainValid;    // every frame from a key frame up to Decoded was decoded

    // The index, fixed after opening.
    PageEntry* Pages;
    int PageCount, PageCapacity;
    uint8_t* KeyFlags;
    int KeyCapacity;
    int* TimeToFrame;
    int TimeCount, TimeCapacity;
    int StreamFrameCount;

    // The application thread's.
    PixelImage FrameImage;
    int ImageFrame;  // stream frame in FrameImage, -1 for none
};

namespace {

// The millisecond clock, also before start-up (the tests open movies without it).
int NowMs() {
    const int t = GetTimeMs();
    return t >= 0 ? t : static_cast<int>(KrSysTimerMs() & 0x7FFFFFFF);
}

struct Guard {
    explicit Guard(TheoraDecoder* d) : d(d) { KR_LOCK(&d->Lock); }
    ~Guard() { KR_UNLOCK(&d->Lock); }
    TheoraDecoder* d;
};

size_t ReadMore(TheoraDecoder* d) {
    char* buffer = ogg_sync_buffer(&d->Sync, kReadPiece);
    if (!buffer) return 0;
    const size_t n = SourceRead(&d->Source, buffer, 1, kReadPiece);
    if (n == 0 || n > static_cast<size_t>(kReadPiece)) return 0;
    ogg_sync_wrote(&d->Sync, static_cast<long>(n));
    return n;
}

// Grows a table by kTableStep entries when index is past its end. 0 or -1.
template <typename T>
int Reserve(T** table, int* capacity, int index) {
    if (index < *capacity) return 0;
    size_t bytes;
    const int wanted = *capacity + kTableStep;
    if (!CheckedMul(wanted, sizeof(T), &bytes)) return -1;
    T* grown = static_cast<T*>(KR_REALLOC(*table, bytes));
    if (!grown) return -1;
    *table = grown;
    *capacity = wanted;
    return 0;
}

// ---- opening ---------------------------------------------------------------------------
int ReadHeaders(TheoraDecoder* d) {
    ogg_page page;
    ogg_packet packet;
    int headers = 0;
    for (;;) {
        while (d->StreamMade && headers < 3) {
            const int r = ogg_stream_packetout(&d->Stream, &packet);
            if (r == 0) break;
            // A gap in the headers, or the first frame before the third header.
            if (r < 0 || th_decode_headerin(&d->Info, &d->Comment, &d->Setup, &packet) <= 0) return -1;
            headers++;
        }
        if (headers == 3) return 0;
        const int p = ogg_sync_pageout(&d->Sync, &page);
        if (p == 0) {
            if (ReadMore(d) == 0) return -1;
            continue;
        }
        if (p < 0) continue;
        if (ogg_page_bos(&page)) {
            if (d->StreamMade) continue;
            ogg_stream_state candidate;
            if (ogg_stream_init(&candidate, ogg_page_serialno(&page)) != 0) return -1;
            if (ogg_stream_pagein(&candidate, &page) == 0 && ogg_stream_packetout(&candidate, &packet) == 1 &&
                th_decode_headerin(&d->Info, &d->Comment, &d->Setup, &packet) > 0) {
                d->Stream = candidate;  // the state's buffers move with it
                d->StreamMade = 1;
                d->Serial = ogg_page_serialno(&page);
                headers = 1;
            } else {
                ogg_stream_clear(&candidate);
            }
            continue;
        }
        // The first page that begins no stream ends the streams' headers.
        if (!d->StreamMade) return -1;
        ogg_stream_pagein(&d->Stream, &page);  // refuses the other streams' pages
    }
}

bool PictureAcceptable(const th_info& i) {
    if (i.fps_numerator == 0 || i.fps_denominator == 0) return false;
    if (i.pic_width == 0 || i.pic_height == 0) return false;
    if (static_cast<uint64_t>(i.pic_x) + i.pic_width > i.frame_width ||
        static_cast<uint64_t>(i.pic_y) + i.pic_height > i.frame_height)
        return false;
    return static_cast<uint64_t>(i.frame_width) * i.frame_height <= static_cast<uint64_t>(kMaxFramePixels);
}

int BuildIndex(TheoraDecoder* d) {
    ogg_sync_reset(&d->Sync);
    ogg_stream_reset(&d->Stream);
    if (SourceSeek(&d->Source, 0, 0) != 0) return -1;
    ogg_page page;
    ogg_packet packet;
    int64_t next = 0, pageOffset = 0;
    int newPage = 0, continued = 0, previousSlot = -1;
    for (;;) {
        const long r = ogg_sync_pageseek(&d->Sync, &page);
        if (r == 0) {
            if (ReadMore(d) == 0) break;
            continue;
        }
        if (r < 0) {
            next -= r;
            continue;
        }
        const int64_t at = next;
        next += r;
        if (ogg_page_serialno(&page) != d->Serial || ogg_stream_pagein(&d->Stream, &page) != 0) continue;
        newPage = 1;
        pageOffset = at;
        continued = ogg_page_continued(&page) ? 1 : 0;
        int got;
        while ((got = ogg_stream_packetout(&d->Stream, &packet)) != 0) {
            if (got < 0) continue;
            const int key = th_packet_iskeyframe(&packet);
            if (key < 0) continue;  // a header packet
            if (d->StreamFrameCount >= kMaxFrames) return 0;
            int slot = previousSlot + 1;
            if (packet.granulepos >= 0) {
                const ogg_int64_t f = th_granule_frame(d->Dec, packet.granulepos);
                if (f >= 0 && f <= static_cast<ogg_int64_t>(previousSlot) + kMaxTimeGap) slot = static_cast<int>(f);
            }
            if (newPage) {
                if (Reserve(&d->Pages, &d->PageCapacity, d->PageCount) != 0)
                    return LogFormat("Theora ページ情報格納用メモリの確保に失敗しました\n");
                d->Pages[d->PageCount++] = PageEntry{pageOffset, d->StreamFrameCount, 0, continued};
                newPage = 0;
            }
            const int frame = d->StreamFrameCount;
            if (Reserve(&d->KeyFlags, &d->KeyCapacity, frame) != 0)
                return LogFormat("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
            d->KeyFlags[frame] = key ? 1 : 0;
            // Slots that the granule positions skip keep showing the frame before.
            while (d->TimeCount <= slot) {
                if (Reserve(&d->TimeToFrame, &d->TimeCapacity, d->TimeCount) != 0)
                    return LogFormat("Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
                d->TimeToFrame[d->TimeCount] = d->TimeCount == slot || frame == 0 ? frame : frame - 1;
                d->TimeCount++;
            }
            d->StreamFrameCount++;
            d->Pages[d->PageCount - 1].FrameCount++;
            previousSlot = slot;
        }
    }
    if (d->PageCount > 0) {
        // Reading from the first entry starts at the top of the file, headers and all.
        d->Pages[0].FileOffset = 0;
        d->Pages[0].Continued = 0;
        d->Pages[0].FirstFrame = 0;
    }
    return 0;
}

// ---- the thread's reading --------------------------------------------------------------
void Reposition(TheoraDecoder* d, int entry) {
    ogg_sync_reset(&d->Sync);
    ogg_stream_reset(&d->Stream);
    const PageEntry& p = d->Pages[entry];
    SourceSeek(&d->Source, p.FileOffset, 0);
    d->Decoded = p.FirstFrame + p.Continued - 1;
    d->PictureValid = 0;
    d->ChainValid = 0;
}

// The last entry from which reading yields frame f or an earlier one.
int EntryFor(const TheoraDecoder* d, int f) {
    int lo = 0, hi = d->PageCount - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (d->Pages[mid].FirstFrame + d->Pages[mid].Continued <= f)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

int LastKeyIn(const TheoraDecoder* d, int from, int to) {
    for (int i = to; i >= from && i >= 0; i--)
        if (d->KeyFlags[i]) return i;
    return -1;
}

int NextVideoPacket(TheoraDecoder* d, ogg_packet* packet) {
    ogg_page page;
    for (;;) {
        const int r = ogg_stream_packetout(&d->Stream, packet);
        if (r == 1) {
            if (th_packet_isheader(packet)) continue;
            return 1;
        }
        if (r < 0) continue;
        for (;;) {
            const int p = ogg_sync_pageout(&d->Sync, &page);
            if (p == 1) break;
            if (p == 0 && ReadMore(d) == 0) return 0;
        }
        if (ogg_page_serialno(&page) == d->Serial) ogg_stream_pagein(&d->Stream, &page);
    }
}

// Reads the next n frames; only those from the last key frame among them on are decoded
// (all of them when there is none). 0, or -1 when the file ends first.
int ReadFrames(TheoraDecoder* d, int n) {
    const int key = LastKeyIn(d, d->Decoded + 1, d->Decoded + n);
    int64_t read = 0, decoded = 0;
    int result = 0;
    for (int i = 0; i < n; i++) {
        ogg_packet packet;
        if (!NextVideoPacket(d, &packet)) {
            result = -1;
            break;
        }
        const int frame = d->Decoded + 1;
        read++;
        if (key < 0 || frame >= key) {
            ogg_int64_t granule = -1;
            th_decode_packetin(d->Dec, &packet, &granule);  // a damaged packet leaves the picture as it was
            decoded++;
            if (frame == key) d->ChainValid = 1;
            d->PictureValid = 1;
        } else {
            d->ChainValid = 0;
            d->PictureValid = 0;
        }
        if (packet.granulepos >= 0) {
            ogg_int64_t granule = packet.granulepos;
            th_decode_ctl(d->Dec, TH_DECCTL_SET_GRANPOS, &granule, sizeof granule);
        }
        d->Decoded = frame;
    }
    Guard g(d);
    d->PacketsRead += read;
    d->PacketsDecoded += decoded;
    return result;
}

// Copies the decoder's picture into a stock entry; 0 or -1 when memory is short.
int StorePicture(TheoraDecoder* d, StockFrame* e) {
    th_ycbcr_buffer planes;
    if (th_decode_ycbcr_out(d->Dec, planes) != 0) return -1;
    for (int p = 0; p < 3; p++) {
        const th_img_plane& src = planes[p];
        size_t bytes;
        if (src.width <= 0 || src.height <= 0 || !CheckedMul(src.width, src.height, &bytes)) return -1;
        if (bytes != e->Bytes[p]) {
            if (e->Plane[p]) KR_FREE(e->Plane[p]);
            e->Plane[p] = static_cast<uint8_t*>(KR_ALLOC(bytes));
            e->Bytes[p] = e->Plane[p] ? bytes : 0;
            if (!e->Plane[p]) return -1;
        }
        e->Width[p] = src.width;
        e->Height[p] = src.height;
        // libtheora hands its planes out bottom-up with a negative stride.
        for (int y = 0; y < src.height; y++)
            std::memcpy(e->Plane[p] + static_cast<size_t>(y) * src.width,
                        src.data + static_cast<ptrdiff_t>(y) * src.stride, static_cast<size_t>(src.width));
    }
    return 0;
}

// Brings the decoder to frame f and stores its picture. 0 or -1.
int ProduceFrame(TheoraDecoder* d, int f, StockFrame* e) {
    if (!(f == d->Decoded && d->PictureValid)) {
        int key = LastKeyIn(d, 0, f);
        if (key < 0) key = 0;
        const int entry = EntryFor(d, key);
        const PageEntry& p = d->Pages[entry];
        // Forward from where the decoder is when that needs no restart and reads no
        // more than restarting at the key frame's page would.
        const bool forward = f > d->Decoded && (key > d->Decoded || d->ChainValid) &&
                             p.FirstFrame + p.Continued <= d->Decoded + 1;
        if (!forward) Reposition(d, entry);
        if (f > d->Decoded && ReadFrames(d, f - d->Decoded) != 0) return -1;
        if (f != d->Decoded || !d->PictureValid) return -1;
    }
    return StorePicture(d, e);
}

// How many frames from the wanted one on the stock holds: up to its size, and only to
// the end of the stream unless the movie loops.
int WindowSpan(const TheoraDecoder* d, int wanted) {
    const int n = d->StreamFrameCount;
    int span = d->StockCount < n ? d->StockCount : n;
    if (!d->Looping && wanted + span > n) span = n - wanted;
    return span;
}

bool InWindow(const TheoraDecoder* d, int frame, int wanted) {
    const int n = d->StreamFrameCount;
    return ((frame - wanted) % n + n) % n < WindowSpan(d, wanted);
}

void ThreadMain(LibraryThread*, void* data) {
    auto* d = static_cast<TheoraDecoder*>(data);
    for (;;) {
        StockFrame* entry = nullptr;
        int frame = -1, sleepMs = 0;
        {
            Guard g(d);
            if (d->ExitRequest) break;
            const int wanted = d->WantedFrame;
            if (wanted < 0) {
                d->ThreadState = 4;
                sleepMs = 10;
            } else {
                for (int i = 0; i < d->StockCount; i++)
                    if (d->Stock[i].Valid && !InWindow(d, d->Stock[i].Frame, wanted)) d->Stock[i].Valid = 0;
                const int span = WindowSpan(d, wanted);
                for (int k = 0; k < span && frame < 0; k++) {
                    const int f = (wanted + k) % d->StreamFrameCount;
                    bool have = false;
                    for (int i = 0; i < d->StockCount; i++)
                        if (d->Stock[i].Valid && d->Stock[i].Frame == f) have = true;
                    if (!have) frame = f;
                }
                if (frame >= 0 && d->EndOfData && d->EndFrame == frame) frame = -1;
                for (int i = 0; i < d->StockCount && frame >= 0 && !entry; i++)
                    if (!d->Stock[i].Valid) entry = &d->Stock[i];
                if (!entry) {
                    if (d->ThreadState != 0) {
                        d->ThreadState = 0;
                        d->LastActiveTime = NowMs();
                    }
                    sleepMs = 10;
                } else {
                    d->ThreadState = 1;
                }
            }
        }
        if (entry) {
            const int r = ProduceFrame(d, frame, entry);
            {
                Guard g(d);
                if (r == 0) {
                    entry->Frame = frame;
                    entry->Valid = 1;
                } else {
                    d->EndOfData = 1;
                    d->EndFrame = frame;
                }
            }
            KrSysEventSet(d->Stored);
            continue;
        }
        // Nothing to decode: wait until a new frame is wanted (the wait is cut short by it).
        KrSysEventWait(d->Wake, sleepMs);
    }
    {
        Guard g(d);
        d->ThreadState = 3;
    }
    KrSysEventSet(d->Stored);
}

void FreeDecoder(TheoraDecoder* d) {
    if (d->ThreadMade) {
        {
            Guard g(d);
            d->ExitRequest = 1;
        }
        KrSysEventSet(d->Wake);
        // The thread ends within one decoded frame and says so through Stored.
        for (;;) {
            {
                Guard g(d);
                if (d->ThreadState == 3) break;
            }
            if (!IsLibraryThreadRunning(&d->Thread)) break;
            KrSysEventWait(d->Stored, 1);
        }
        while (IsLibraryThreadRunning(&d->Thread)) SleepThread(0);
        CloseLibraryThread(&d->Thread);
    }
    if (d->Stock) {
        for (int i = 0; i < d->StockCount; i++)
            for (uint8_t* p : d->Stock[i].Plane)
                if (p) KR_FREE(p);
        KR_FREE(d->Stock);
    }
    if (d->Pages) KR_FREE(d->Pages);
    if (d->KeyFlags) KR_FREE(d->KeyFlags);
    if (d->TimeToFrame) KR_FREE(d->TimeToFrame);
    if (d->FrameImage.Pixels) ReleasePixelImage(&d->FrameImage);
    if (d->Wake) KrSysEventClose(d->Wake);
    if (d->Stored) KrSysEventClose(d->Stored);
    if (d->Dec) th_decode_free(d->Dec);
    if (d->Setup) th_setup_free(d->Setup);
    th_info_clear(&d->Info);
    th_comment_clear(&d->Comment);
    if (d->StreamMade) ogg_stream_clear(&d->Stream);
    ogg_sync_clear(&d->Sync);
    DeleteTrackedCriticalSection(&d->Lock);
    KR_FREE(d);
}

}  // namespace

// ---- the interface ---------------------------------------------------------------------
TheoraDecoder* OpenTheora(const StreamSource* source, int stockCount) {
    if (!source) return nullptr;
    char magic[4];
    if (SourceRead(source, magic, 1, 4) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    if (SourceSeek(source, 0, 0) != 0) return nullptr;
    auto* d = static_cast<TheoraDecoder*>(KR_CALLOC(sizeof(TheoraDecoder)));
    if (!d) {
        LogFormat("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    InitTrackedCriticalSection(&d->Lock);
    d->Wake = KrSysEventCreate(0, 0);
    d->Stored = KrSysEventCreate(0, 0);
    if (!d->Wake || !d->Stored) {
        FreeDecoder(d);
        LogFormat("Theora ムービーデコード用スレッドの作成に失敗しました\n");
        return nullptr;
    }
    d->WantedFrame = d->CurrentTimeFrame = -1;
    d->Decoded = -1;
    d->ImageFrame = -1;
    d->Source = *source;
    d->StockCount = stockCount < 1 ? 1 : (stockCount > kMaxStock ? kMaxStock : stockCount);
    ogg_sync_init(&d->Sync);
    th_info_init(&d->Info);
    th_comment_init(&d->Comment);

    if (ReadHeaders(d) != 0) {
        FreeDecoder(d);
        return nullptr;
    }
    if (!PictureAcceptable(d->Info)) {
        LogFormat("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
        FreeDecoder(d);
        return nullptr;
    }
    d->Dec = th_decode_alloc(&d->Info, d->Setup);
    if (!d->Dec || BuildIndex(d) != 0 || d->StreamFrameCount == 0 || d->TimeCount == 0) {
        FreeDecoder(d);
        return nullptr;
    }
    if (CreateArgb8Image(static_cast<int>(d->Info.pic_width), static_cast<int>(d->Info.pic_height),
                         &d->FrameImage) != 0) {
        LogFormat("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
        FreeDecoder(d);
        return nullptr;
    }
    d->Stock = static_cast<StockFrame*>(KR_CALLOC(sizeof(StockFrame) * static_cast<size_t>(d->StockCount)));
    if (!d->Stock) {
        LogFormat("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
        FreeDecoder(d);
        return nullptr;
    }
    Reposition(d, 0);
    d->ThreadState = 4;
    d->LastActiveTime = NowMs();
    if (CreateLibraryThread(&d->Thread, ThreadMain, d) != 0) {
        LogFormat("Theora ムービーデコード用スレッドの作成に失敗しました\n");
        FreeDecoder(d);
        return nullptr;
    }
    d->ThreadMade = 1;
    ResumeLibraryThread(&d->Thread);
    SeekTheora(d, 0);
    UpdateTheoraFrame(d);
    return d;
}

int GetTheoraInfo(const TheoraDecoder* d, TheoraInfo* out) {
    if (!d || !out) return -1;
    out->FrameRate = static_cast<double>(d->Info.fps_numerator) / static_cast<double>(d->Info.fps_denominator);
    out->FrameCount = d->TimeCount;
    out->Width = static_cast<int>(d->Info.pic_width);
    out->Height = static_cast<int>(d->Info.pic_height);
    return 0;
}

int GetTheoraCurrentFrame(TheoraDecoder* d) {
    if (!d) return -1;
    Guard g(d);
    return d->CurrentTimeFrame;
}

void SeekTheora(TheoraDecoder* d, int timeFrame) {
    if (!d) return;
    if (timeFrame < 0) timeFrame = 0;
    if (timeFrame >= d->TimeCount) timeFrame = d->TimeCount - 1;
    Guard g(d);
    d->CurrentTimeFrame = timeFrame;
    const int f = d->TimeToFrame[timeFrame];
    if (f != d->WantedFrame) {
        d->WantedFrame = f;
        d->EndOfData = 0;
        KrSysEventSet(d->Wake);
    }
}

void AdvanceTheora(TheoraDecoder* d, int frames) {
    if (!d || frames <= 0) return;
    Guard g(d);
    const int start = d->CurrentTimeFrame < 0 ? 0 : d->CurrentTimeFrame;
    d->CurrentTimeFrame = static_cast<int>((static_cast<int64_t>(start) + frames) % d->TimeCount);
    const int f = d->TimeToFrame[d->CurrentTimeFrame];
    if (f != d->WantedFrame) {
        d->WantedFrame = f;
        d->EndOfData = 0;
        KrSysEventSet(d->Wake);
    }
}

int UpdateTheoraFrame(TheoraDecoder* d) {
    if (!d) return 0;
    for (;;) {
        const StockFrame* found = nullptr;
        int wanted;
        {
            Guard g(d);
            wanted = d->WantedFrame;
            if (wanted < 0) return 0;
            if (wanted == d->ImageFrame) return 1;
            if (d->ThreadState == 3) return 0;
            for (int i = 0; i < d->StockCount && !found; i++)
                if (d->Stock[i].Valid && d->Stock[i].Frame == wanted) found = &d->Stock[i];
            if (!found && d->EndOfData && d->EndFrame == wanted) return 0;
        }
        if (!found) {
            KrSysEventWait(d->Stored, 5);
            continue;
        }
        // The thread never drops the entry of the wanted frame, and only this thread
        // changes which frame is wanted, so the planes stay put while they are read.
        const th_info& i = d->Info;
        const int sx = i.pixel_fmt == TH_PF_444 ? 0 : 1;
        const int sy = i.pixel_fmt == TH_PF_420 ? 1 : 0;
        PlanarYuvFrame frame;
        frame.YStride = found->Width[0];
        frame.UVStride = found->Width[1];
        frame.ChromaShiftX = sx;
        frame.ChromaShiftY = sy;
        frame.PhaseX = static_cast<int>(i.pic_x) & sx;
        frame.PhaseY = static_cast<int>(i.pic_y) & sy;
        frame.Y = found->Plane[0] + static_cast<size_t>(i.pic_y) * found->Width[0] + i.pic_x;
        const size_t chroma = static_cast<size_t>(i.pic_y >> sy) * found->Width[1] + (i.pic_x >> sx);
        frame.U = found->Plane[1] + chroma;
        frame.V = found->Plane[2] + chroma;
        ConvertPlanarYuvToBgra(frame, d->FrameImage.Width, d->FrameImage.Height, d->FrameImage.Pixels,
                               d->FrameImage.Pitch);
        d->ImageFrame = wanted;
        return 2;
    }
}

void SetTheoraLooping(TheoraDecoder* d, int looping) {
    if (!d) return;
    Guard g(d);
    if (d->Looping != (looping ? 1 : 0)) {
        d->Looping = looping ? 1 : 0;
        KrSysEventSet(d->Wake);
    }
}

const PixelImage* GetTheoraFrameImage(const TheoraDecoder* d) { return d ? &d->FrameImage : nullptr; }

void CloseTheora(TheoraDecoder* d) {
    if (d) FreeDecoder(d);
}

int GetTheoraIndex(const TheoraDecoder* d, TheoraIndexView* out) {
    if (!d || !out) return -1;
    out->StreamFrameCount = d->StreamFrameCount;
    out->TimeFrameCount = d->TimeCount;
    out->PageCount = d->PageCount;
    out->KeyFrameCount = 0;
    for (int i = 0; i < d->StreamFrameCount; i++) out->KeyFrameCount += d->KeyFlags[i];
    return 0;
}

int TheoraStreamFrameOfTime(const TheoraDecoder* d, int timeFrame) {
    if (!d || timeFrame < 0 || timeFrame >= d->TimeCount) return -1;
    return d->TimeToFrame[timeFrame];
}

int TheoraIsKeyFrame(const TheoraDecoder* d, int streamFrame) {
    if (!d || streamFrame < 0 || streamFrame >= d->StreamFrameCount) return -1;
    return d->KeyFlags[streamFrame];
}

void GetTheoraPacketCounts(TheoraDecoder* d, int64_t* read, int64_t* decoded) {
    Guard g(d);
    if (read) *read = d->PacketsRead;
    if (decoded) *decoded = d->PacketsDecoded;
}

}  // namespace Korin
