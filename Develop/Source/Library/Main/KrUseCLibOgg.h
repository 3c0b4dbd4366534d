// KrUseCLibOgg.h - Ogg Vorbis decoding through vorbisfile over a StreamSource, and the
// Ogg Theora movie decoder (KrUseCLibOggTheora.cpp).
//
// Two readers share one interface. The plain one hands the source straight to
// vorbisfile. The multiplex one first indexes the file's Ogg pages, picks the logical
// stream whose first packet is a Vorbis identification header (the sound track of a
// Theora movie, say) and shows vorbisfile a seekable view that holds only that
// stream's pages, so vorbisfile's own decoding, seeking and length rules apply.
#pragma once

#include "KrFile.h"

#include <cstdint>

namespace Korin {

struct OggVorbisReader;

// 0, or a negative vorbisfile result (or -1) when the data is not usable Ogg Vorbis.
int OggVorbisOpen(OggVorbisReader** out, const StreamSource* source, int multiplex);
int OggVorbisInfo(OggVorbisReader* reader, int* channels, int* rate);
// Bytes of interleaved little-endian PCM, 0 at the end, negative on a decode error.
int OggVorbisRead(OggVorbisReader* reader, void* buffer, int bytes, int wordSize, int isSigned);
int OggVorbisSeek(OggVorbisReader* reader, int64_t frame);
int64_t OggVorbisTotalFrames(OggVorbisReader* reader);
void OggVorbisClear(OggVorbisReader* reader);

// The multiplex reader's page index, for tests: pages of the chosen stream and its serial.
int OggVorbisIndexedPages(OggVorbisReader* reader, uint32_t* serial);

// ---- Ogg Theora movies ----------------------------------------------------------------
// A TheoraDecoder reads the Theora headers of an Ogg file, scans the file once to index
// its pages, key frames and time slots, and then decodes ahead on a thread of its own
// into a small stock of planar frames. The application thread names the time slot it
// wants (SeekTheora, AdvanceTheora) and takes that frame from the stock into the
// decoder's 32-bit frame image (UpdateTheoraFrame). The file is read through a copy of
// the source given at opening; the decoder never closes the stream.
struct PixelImage;
struct TheoraDecoder;

struct TheoraInfo {
    double FrameRate;  // frames per second
    int FrameCount;    // time slots of the movie
    int Width, Height; // the picture (what the frame image holds)
};

// The decoder, or null: the file does not begin with "OggS", carries no Theora stream,
// has damaged headers, a picture too large to hold, no frames, or memory ran short (the
// reasons that have one are logged).
TheoraDecoder* OpenTheora(const StreamSource* source, int stockCount);
int GetTheoraInfo(const TheoraDecoder* decoder, TheoraInfo* out);
int GetTheoraCurrentFrame(TheoraDecoder* decoder);  // the current time slot
// The time slot to show next (clamped to the movie); the thread repositions from the
// last key frame at or before it.
void SeekTheora(TheoraDecoder* decoder, int timeFrame);
// Moves the current time slot forward by frames (> 0), wrapping at the end.
void AdvanceTheora(TheoraDecoder* decoder, int frames);
// Puts the wanted frame into the frame image, waiting for the thread when it is not yet
// in the stock. 2 when the image now holds it, 1 when it already did, 0 when the frame
// cannot be had (the file ended early or the thread stopped).
int UpdateTheoraFrame(TheoraDecoder* decoder);
// 1: the thread decodes on across the end into the first frames, for a looping movie
// (0 after opening: it stops at the last frame until a frame before it is wanted).
void SetTheoraLooping(TheoraDecoder* decoder, int looping);
const PixelImage* GetTheoraFrameImage(const TheoraDecoder* decoder);
void CloseTheora(TheoraDecoder* decoder);

// The index and the decoder's work, for tests.
struct TheoraIndexView {
    int StreamFrameCount;
    int TimeFrameCount;
    int PageCount;
    int KeyFrameCount;
};
int GetTheoraIndex(const TheoraDecoder* decoder, TheoraIndexView* out);
int TheoraStreamFrameOfTime(const TheoraDecoder* decoder, int timeFrame);  // -1 outside
int TheoraIsKeyFrame(const TheoraDecoder* decoder, int streamFrame);       // 1, 0, -1 outside
// Packets read and packets handed to the Theora decoder since opening.
void GetTheoraPacketCounts(TheoraDecoder* decoder, int64_t* read, int64_t* decoded);

}  // namespace Korin
