// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegSegments.h"

#include "util/Parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace kw::jpeg {

namespace {

// Bands start where the restart markers' numbers (RST0 .. RST7) start again, so that a band's segments
// keep theirs: the MCU row a band decodes first is a multiple of this.
constexpr int kMarkerCycle = 8;

struct Piece
{
    const std::uint8_t* data;
    std::size_t size;
};

// libjpeg's source over a few pieces of memory read one after the other: the file's header, the band's
// height, the band's segments and EOI, without copying the file. After the last piece it gives EOI,
// with libjpeg's warning for a file that ends early.
struct PieceSource
{
    jpeg_source_mgr pub;
    std::array<Piece, 5> pieces;
    std::size_t next = 0;
};

const JOCTET kEndOfImage[2] = {0xFF, kMarkerEoi};

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<PieceSource*>(cinfo->src);
    while (source->next < source->pieces.size() && source->pieces[source->next].size == 0)
        ++source->next;
    if (source->next == source->pieces.size()) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->pub.next_input_byte = kEndOfImage;
        source->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    const Piece& piece = source->pieces[source->next++];
    source->pub.next_input_byte = piece.data;
    source->pub.bytes_in_buffer = piece.size;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* source = cinfo->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        FillInput(cinfo);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void TermSource(j_decompress_ptr) {}

// One band's decompressor: MCU rows [first, last) of the picture, of which it keeps [keepFrom, keepTo).
struct BandDecoder
{
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    PieceSource source{};
    std::uint8_t height[2] = {};
    bool created = false;
    ~BandDecoder()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

void SetPieces(BandDecoder& d, const std::uint8_t* data, const FileLayout& layout, unsigned height, std::size_t from,
               std::size_t to)
{
    d.height[0] = static_cast<std::uint8_t>(height >> 8);
    d.height[1] = static_cast<std::uint8_t>(height);
    d.source.pieces = {Piece{data, layout.heightAt}, Piece{d.height, 2},
                       Piece{data + layout.heightAt + 2, layout.data - layout.heightAt - 2},
                       Piece{data + from, to - from}, Piece{kEndOfImage, sizeof kEndOfImage}};
    d.source.pub.init_source = &InitSource;
    d.source.pub.fill_input_buffer = &FillInput;
    d.source.pub.skip_input_data = &SkipInput;
    d.source.pub.resync_to_restart = &jpeg_resync_to_restart;
    d.source.pub.term_source = &TermSource;
}

bool StartBand(BandDecoder* d, const jpeg_decompress_struct& header)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_create_decompress(&d->info);
    d->created = true;
    d->info.src = &d->source.pub;
    jpeg_read_header(&d->info, TRUE);
    d->info.dct_method = header.dct_method;
    d->info.out_color_space = header.out_color_space;
    d->info.do_fancy_upsampling = header.do_fancy_upsampling;
    jpeg_start_decompress(&d->info);
    return true;
}

// Reads the band's rows: those from picture row `keepFrom` to `keepTo` into `out`, the others (the MCU
// rows around it) into `scratch`. `firstRow` is the picture row of the band's first row.
bool ReadBand(BandDecoder* d, TABitmap& out, int firstRow, int keepFrom, int keepTo, std::uint32_t* scratch)
{
    if (setjmp(d->errors.jump))
        return false;
    while (d->info.output_scanline < d->info.output_height) {
        const int y = firstRow + static_cast<int>(d->info.output_scanline);
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(y >= keepFrom && y < keepTo ? out.ScanLine(y) : scratch)};
        jpeg_read_scanlines(&d->info, rows, 1);
    }
    jpeg_finish_decompress(&d->info);
    return true;
}

// Where MCU row `row` starts in the file: after the restart marker that ends the row before.
std::size_t SegmentStart(const FileLayout& layout, int row)
{
    return row == 0 ? layout.data : layout.restarts[static_cast<std::size_t>(row - 1)] + 2;
}

// Where the data of MCU rows before `row` ends: at the restart marker after row - 1.
std::size_t SegmentEnd(const FileLayout& layout, int row, int rows)
{
    return row == rows ? layout.dataEnd : layout.restarts[static_cast<std::size_t>(row - 1)];
}

bool DecodeBand(const std::uint8_t* data, const SegmentPlan& plan, const jpeg_decompress_struct& header, int band,
                TABitmap& out)
{
    const int rows = plan.bandStarts.back();
    const int keepFirst = plan.bandStarts[static_cast<std::size_t>(band)];
    const int keepLast = plan.bandStarts[static_cast<std::size_t>(band) + 1];
    const int first = std::max(0, keepFirst - 1);
    const int last = std::min(rows, keepLast + 1);
    const int pictureHeight = static_cast<int>(header.image_height);
    const int firstRow = first * plan.mcuHeight;
    const int height = std::min(pictureHeight, last * plan.mcuHeight) - firstRow;

    BandDecoder d;
    InitErrors(d.errors);
    d.info.err = &d.errors.pub;
    SetPieces(d, data, plan.layout, static_cast<unsigned>(height), SegmentStart(plan.layout, first),
              SegmentEnd(plan.layout, last, rows));
    std::vector<std::uint32_t> scratch(header.image_width);
    return StartBand(&d, header) &&
           ReadBand(&d, out, firstRow, keepFirst * plan.mcuHeight, std::min(pictureHeight, keepLast * plan.mcuHeight),
                    scratch.data()) &&
           d.errors.pub.num_warnings == 0;
}

// Whether the markers of the scan are one after every MCU row, numbered in turn, and EOI after the scan.
bool MarkersAfterEveryRow(const std::uint8_t* data, std::size_t size, const FileLayout& layout, int rows)
{
    if (layout.restarts.size() != static_cast<std::size_t>(rows - 1) || layout.dataEnd + 2 > size ||
        data[layout.dataEnd + 1] != kMarkerEoi)
        return false;
    for (std::size_t i = 0; i < layout.restarts.size(); ++i)
        if (data[layout.restarts[i] + 1] != kMarkerRst0 + i % kMarkerCycle)
            return false;
    return true;
}

} // namespace

std::optional<SegmentPlan> PlanSegments(const std::uint8_t* data, std::size_t size,
                                        const jpeg_decompress_struct& header, int threads, std::uint64_t minBandPixels)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(header.image_width) * header.image_height;
    const int wanted = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(threads),
                                                                pixels / std::max<std::uint64_t>(minBandPixels, 1)));
    if (wanted < 2 || header.num_components != 3 || header.out_color_space != JCS_EXT_BGRX || header.progressive_mode ||
        header.comps_in_scan != header.num_components || header.restart_interval == 0 ||
        header.max_h_samp_factor <= 0 || header.max_v_samp_factor <= 0)
        return std::nullopt;
    const int mcuWidth = header.max_h_samp_factor * DCTSIZE;
    const int mcuHeight = header.max_v_samp_factor * DCTSIZE;
    const int mcusPerRow = static_cast<int>((header.image_width + mcuWidth - 1) / mcuWidth);
    const int rows = static_cast<int>((header.image_height + mcuHeight - 1) / mcuHeight);
    if (header.restart_interval != static_cast<unsigned>(mcusPerRow))
        return std::nullopt;
    std::optional<FileLayout> layout = ReadLayout(data, size, true);
    if (!layout || !MarkersAfterEveryRow(data, size, *layout, rows))
        return std::nullopt;
    // Bands after the first start one MCU row after a multiple of kMarkerCycle: the row above, which the
    // band decodes too, is then where the markers' numbers start again.
    SegmentPlan plan;
    plan.layout = std::move(*layout);
    plan.mcuHeight = mcuHeight;
    plan.bandStarts.push_back(0);
    const int cycles = rows / kMarkerCycle;
    for (int band = 1; band < wanted; ++band) {
        const int start = 1 + kMarkerCycle * static_cast<int>(static_cast<std::int64_t>(band) * cycles / wanted);
        if (start > plan.bandStarts.back() && start < rows)
            plan.bandStarts.push_back(start);
    }
    plan.bandStarts.push_back(rows);
    if (plan.bandStarts.size() < 3)
        return std::nullopt;
    return plan;
}

bool DecodeSegments(const std::uint8_t* data, const SegmentPlan& plan, const jpeg_decompress_struct& header,
                    TABitmap& out)
{
    std::atomic<bool> clean{true};
    ParallelFor(static_cast<int>(plan.bandStarts.size()) - 1, [&](int band) {
        if (clean.load(std::memory_order_relaxed) && !DecodeBand(data, plan, header, band, out))
            clean = false;
    });
    return clean;
}

} // namespace kw::jpeg
