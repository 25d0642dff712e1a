// SPDX-License-Identifier: GPL-3.0-or-later
#include "ColourManagement.h"

#include "util/LazyLibrary.h"
#include "util/Parallel.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace kw {

namespace {

// Little CMS, opened at the first colour profile that a picture brings: a picture without one never
// needs it.
struct LittleCms : LazyLibrary
{
    LittleCms()
        : LazyLibrary(KW_LCMS2_SONAME)
    {
    }
    KW_LAZY_FUNCTION(cmsBuildParametricToneCurve);
    KW_LAZY_FUNCTION(cmsCloseProfile);
    KW_LAZY_FUNCTION(cmsCreateGrayProfile);
    KW_LAZY_FUNCTION(cmsCreateTransform);
    KW_LAZY_FUNCTION(cmsCreate_sRGBProfile);
    KW_LAZY_FUNCTION(cmsD50_xyY);
    KW_LAZY_FUNCTION(cmsDeleteTransform);
    KW_LAZY_FUNCTION(cmsDoTransform);
    KW_LAZY_FUNCTION(cmsFreeToneCurve);
    KW_LAZY_FUNCTION(cmsGetColorSpace);
    KW_LAZY_FUNCTION(cmsGetDeviceClass);
    KW_LAZY_FUNCTION(cmsIsIntentSupported);
    KW_LAZY_FUNCTION(cmsIsMatrixShaper);
    KW_LAZY_FUNCTION(cmsOpenProfileFromMem);
    KW_LAZY_FUNCTION(cmsReadTag);
};

// Little CMS, for code that runs only once a profile has been opened (see Open).
const LittleCms& Cms()
{
    return *Opened<LittleCms>();
}

struct ProfileClose
{
    void operator()(void* profile) const { Cms().cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileClose>;

struct TransformDelete
{
    void operator()(void* transform) const { Cms().cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<void, TransformDelete>;

// Every transform converts between whole buffers: Little CMS's one-pixel cache would only cost, and
// without it one transform may serve several threads at once.
constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE;

// A colour that converts to within this many levels (of 255) of itself counts as unchanged.
constexpr double kSrgbTolerance = 1.0;

ProfilePtr Open(const ColourProfile& profile)
{
    // Without Little CMS (a broken installation) no profile opens, and pictures keep their colours.
    if (profile.Empty() || profile.Size() > kMaxColourProfileBytes || !Opened<LittleCms>())
        return nullptr;
    return ProfilePtr(Cms().cmsOpenProfileFromMem(profile.Data(), static_cast<cmsUInt32Number>(profile.Size())));
}

ProfilePtr SrgbProfile()
{
    return ProfilePtr(Cms().cmsCreate_sRGBProfile());
}

// Grey with sRGB's curve: where a grey profile's levels go so that they stay grey.
ProfilePtr SrgbGreyProfile()
{
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = Cms().cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    if (!curve)
        return nullptr;
    ProfilePtr grey(Cms().cmsCreateGrayProfile(Cms().cmsD50_xyY(), curve));
    Cms().cmsFreeToneCurve(curve);
    return grey;
}

TransformPtr Transform(void* from, cmsUInt32Number fromFormat, void* to, cmsUInt32Number toFormat,
                       cmsUInt32Number flags = kFlags)
{
    if (!from || !to)
        return nullptr;
    return TransformPtr(Cms().cmsCreateTransform(from, fromFormat, to, toFormat, INTENT_RELATIVE_COLORIMETRIC, flags));
}

// Profiles that describe how a device's colours look; device links, abstract and named-colour profiles
// describe no picture's colours.
bool DescribesColours(void* profile)
{
    const cmsProfileClassSignature kind = Cms().cmsGetDeviceClass(profile);
    return kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
           kind == cmsSigColorSpaceClass;
}

// The colours that show whether an RGB profile's conversion to sRGB leaves colours alone: every level
// of each channel alone and of grey (the curves), and a grid through the cube (the colourants and the
// white point).
std::vector<float> ProbeColours()
{
    std::vector<float> colours;
    for (int v = 0; v < 256; ++v) {
        const float f = static_cast<float>(v) / 255.0f;
        const float ramps[4][3] = {{f, 0, 0}, {0, f, 0}, {0, 0, f}, {f, f, f}};
        for (const auto& c : ramps)
            colours.insert(colours.end(), std::begin(c), std::end(c));
    }
    constexpr int kSteps = 6;
    for (int r = 0; r < kSteps; ++r)
        for (int g = 0; g < kSteps; ++g)
            for (int b = 0; b < kSteps; ++b)
                for (const int c : {r, g, b})
                    colours.push_back(static_cast<float>(c) / (kSteps - 1));
    return colours;
}

// Whether the conversion of the RGB profile's colours to sRGB leaves every probe colour where it was;
// nullopt when no conversion can be made.
std::optional<bool> ConvertsAsSrgb(void* profile)
{
    const ProfilePtr srgb = SrgbProfile();
    const TransformPtr probe = Transform(profile, TYPE_RGB_FLT, srgb.get(), TYPE_RGB_FLT, kFlags | cmsFLAGS_NOOPTIMIZE);
    if (!probe)
        return std::nullopt;
    const std::vector<float> in = ProbeColours();
    std::vector<float> out(in.size());
    Cms().cmsDoTransform(probe.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(std::abs(out[i] - in[i]) * 255.0f <= kSrgbTolerance))
            return false;
    return true;
}

// Whether a matrix-shaper profile's colourants are plainly not sRGB's (most wide-gamut profiles): then the
// probe need not run. Close colourants prove nothing (a linear curve may come with them): the probe decides.
bool ColourantsFarFromSrgb(void* profile)
{
    if (!Cms().cmsIsMatrixShaper(profile))
        return false;
    const ProfilePtr srgb = SrgbProfile();
    for (const cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const auto* own = static_cast<const cmsCIEXYZ*>(Cms().cmsReadTag(profile, tag));
        const auto* reference = static_cast<const cmsCIEXYZ*>(Cms().cmsReadTag(srgb.get(), tag));
        if (!own || !reference)
            return false;
        constexpr double kFar = 0.01;
        if (std::abs(own->X - reference->X) > kFar || std::abs(own->Y - reference->Y) > kFar ||
            std::abs(own->Z - reference->Z) > kFar)
            return true;
    }
    return false;
}

// A grey profile's levels as sRGB grey levels, rounded; nullopt when the conversion cannot be made.
std::optional<std::array<std::uint8_t, 256>> GreyTable(void* profile)
{
    const ProfilePtr grey = SrgbGreyProfile();
    const TransformPtr toGrey = Transform(profile, TYPE_GRAY_16, grey.get(), TYPE_GRAY_16);
    if (!toGrey)
        return std::nullopt;
    std::array<std::uint16_t, 256> in{}, out{};
    for (std::size_t v = 0; v < in.size(); ++v)
        in[v] = static_cast<std::uint16_t>(v * 257);
    Cms().cmsDoTransform(toGrey.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size()));
    std::array<std::uint8_t, 256> table{};
    for (std::size_t v = 0; v < table.size(); ++v)
        table[v] = static_cast<std::uint8_t>((out[v] + 128u) / 257u);
    return table;
}

bool IsIdentityTable(const std::array<std::uint8_t, 256>& table)
{
    for (std::size_t v = 0; v < table.size(); ++v)
        if (std::abs(static_cast<int>(table[v]) - static_cast<int>(v)) > kSrgbTolerance)
            return false;
    return true;
}

} // namespace

// What the program knows of one profile, learnt once from its bytes. Learning it is cheap (no pixel
// conversion is prepared): a tagged picture that keeps its profile pays little for it. The conversions
// are made at their first use.
struct ProfileFacts
{
    ColourProfile profile;
    bool usable = false;                       // readable, RGB or grey, convertible to sRGB
    bool grey = false;                         //
    bool srgb = false;                         // describes sRGB: the pixels need no conversion
    bool destination = false;                  // colours can be converted into it
    std::array<std::uint8_t, 256> greyTable{}; // grey: level to sRGB grey level

    // RGB: 32-bit pixels to 32-bit pixels in sRGB; null when it cannot be made.
    void* ToSrgb() const
    {
        std::call_once(m_toOnce, [this] {
            const ProfilePtr opened = Open(profile), target = SrgbProfile();
            m_toSrgb = Transform(opened.get(), TYPE_BGRA_8, target.get(), TYPE_BGRA_8, kFlags | cmsFLAGS_COPY_ALPHA);
        });
        return m_toSrgb.get();
    }
    // From sRGB to the profile (RGB or grey) in floating point; null when it cannot be made.
    void* FromSrgb() const
    {
        std::call_once(m_fromOnce, [this] {
            const ProfilePtr opened = Open(profile), source = SrgbProfile();
            m_fromSrgb = Transform(source.get(), TYPE_RGB_FLT, opened.get(), grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT);
        });
        return m_fromSrgb.get();
    }

private:
    mutable std::once_flag m_toOnce, m_fromOnce;
    mutable TransformPtr m_toSrgb, m_fromSrgb;
};

namespace {

// Whether colours can be converted into the profile: a matrix-shaper profile, or lookup tables the way
// into the device, for relative colorimetric or for the perceptual intent that Little CMS falls back to.
bool TakesConversions(void* opened)
{
    return Cms().cmsIsIntentSupported(opened, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT) ||
           Cms().cmsIsIntentSupported(opened, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT);
}

void LearnRgb(void* opened, ProfileFacts& facts)
{
    if (ColourantsFarFromSrgb(opened)) {
        facts.usable = true; // a matrix-shaper profile: it converts
    } else {
        const std::optional<bool> srgb = ConvertsAsSrgb(opened);
        facts.usable = srgb.has_value();
        facts.srgb = srgb.value_or(false);
    }
    facts.destination = facts.usable && TakesConversions(opened);
}

void LearnGrey(void* opened, ProfileFacts& facts)
{
    const std::optional<std::array<std::uint8_t, 256>> table = GreyTable(opened);
    if (!table)
        return;
    facts.usable = true;
    facts.grey = true;
    facts.greyTable = *table;
    facts.srgb = IsIdentityTable(*table);
    facts.destination = TakesConversions(opened);
}

std::shared_ptr<ProfileFacts> Learn(const ColourProfile& profile)
{
    auto facts = std::make_shared<ProfileFacts>();
    facts->profile = profile;
    const ProfilePtr opened = Open(profile);
    if (!opened || !DescribesColours(opened.get()))
        return facts;
    const cmsColorSpaceSignature space = Cms().cmsGetColorSpace(opened.get());
    if (space == cmsSigRgbData)
        LearnRgb(opened.get(), *facts);
    else if (space == cmsSigGrayData)
        LearnGrey(opened.get(), *facts);
    return facts;
}

// The facts of the last few profiles: a batch of photos from one camera, or a window that converts its
// views at every step, learns a profile once.
class FactsCache
{
public:
    std::shared_ptr<const ProfileFacts> Get(const ColourProfile& profile)
    {
        {
            const std::lock_guard lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if ((*it)->profile == profile) {
                    std::shared_ptr<const ProfileFacts> found = *it;
                    m_entries.erase(it);
                    m_entries.push_back(found);
                    return found;
                }
            }
        }
        // Learnt outside the lock: other threads' profiles need not wait for this one.
        std::shared_ptr<const ProfileFacts> learnt = Learn(profile);
        const std::lock_guard lock(m_mutex);
        if (m_entries.size() == kEntries)
            m_entries.erase(m_entries.begin());
        m_entries.push_back(learnt);
        return learnt;
    }

private:
    static constexpr std::size_t kEntries = 8;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<const ProfileFacts>> m_entries; // the most recently used last
};

std::shared_ptr<const ProfileFacts> FactsOf(const ColourProfile& profile)
{
    static FactsCache cache;
    if (profile.Size() > kMaxColourProfileBytes)
        return std::make_shared<const ProfileFacts>();
    return cache.Get(profile);
}

// Little CMS counts pixels in 32 bits: longer runs go in pieces.
template <typename Body> void InPieces(std::size_t count, Body&& body)
{
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < count; done += kPiece)
        body(done, static_cast<cmsUInt32Number>(std::min(kPiece, count - done)));
}

std::uint8_t Level(float value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

} // namespace

bool IsSrgbProfile(const ColourProfile& profile)
{
    return profile.Empty() || FactsOf(profile)->srgb;
}

ColourProfile NormalisedProfile(const ColourProfile& profile)
{
    if (profile.Empty())
        return {};
    const std::shared_ptr<const ProfileFacts> facts = FactsOf(profile);
    return facts->usable && !facts->srgb ? profile : ColourProfile();
}

bool IsGreyProfile(const ColourProfile& profile)
{
    return !profile.Empty() && FactsOf(profile)->grey;
}

bool CanBeDestination(const ColourProfile& profile)
{
    return profile.Empty() || FactsOf(profile)->destination;
}

void SettleLoadedProfile(TABitmap& picture)
{
    if (picture.Profile().Empty())
        return;
    const std::shared_ptr<const ProfileFacts> facts = FactsOf(picture.Profile());
    if (!facts->usable || facts->srgb)
        picture.SetProfile({});
    else if (facts->grey || !facts->destination)
        ConvertToSrgb(picture);
}

SrgbConverter::SrgbConverter(const ColourProfile& profile)
{
    if (profile.Empty())
        return;
    std::shared_ptr<const ProfileFacts> facts = FactsOf(profile);
    if (facts->usable && !facts->srgb && (facts->grey || facts->ToSrgb()))
        m_facts = std::move(facts);
}

void SrgbConverter::Convert(const std::uint32_t* in, std::uint32_t* out, std::size_t count) const
{
    if (!m_facts) {
        if (in != out)
            std::memmove(out, in, count * sizeof *in);
        return;
    }
    if (m_facts->grey) {
        const std::array<std::uint8_t, 256>& table = m_facts->greyTable;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t p = in[i];
            out[i] = (p & 0xFF000000u) | std::uint32_t{table[(p >> 16) & 0xFF]} << 16 |
                     std::uint32_t{table[(p >> 8) & 0xFF]} << 8 | table[p & 0xFF];
        }
        return;
    }
    InPieces(count, [&](std::size_t first, cmsUInt32Number n) {
        Cms().cmsDoTransform(m_facts->ToSrgb(), in + first, out + first, n);
    });
}

void SrgbConverter::ConvertRows(std::uint32_t* rows, int width, int count, std::ptrdiff_t stride) const
{
    if (!m_facts || width <= 0 || count <= 0)
        return;
    // Some 65,000 pixels a band (about a millisecond's work): enough to be worth a thread, and small enough
    // that the strips the encoders ask for are shared out too.
    constexpr std::size_t kBandPixels = std::size_t{1} << 16;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(count);
    const int bands =
        static_cast<int>(std::clamp<std::size_t>(pixels / kBandPixels, 1, static_cast<std::size_t>(count)));
    auto band = [&](int b) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(count) * b / bands);
        const int y1 = static_cast<int>(static_cast<std::int64_t>(count) * (b + 1) / bands);
        std::uint32_t* first = rows + y0 * stride;
        if (stride == width) {
            Convert(first, first, static_cast<std::size_t>(y1 - y0) * static_cast<std::size_t>(width));
            return;
        }
        for (int y = y0; y < y1; ++y, first += stride)
            Convert(first, first, static_cast<std::size_t>(width));
    };
    if (bands == 1)
        band(0);
    else
        ParallelFor(bands, band);
}

void ConvertToSrgb(TABitmap& picture)
{
    const SrgbConverter converter(picture.Profile());
    converter.ConvertRows(picture.Bits(), picture.Width(), picture.Height(), picture.Width());
    picture.SetProfile({});
}

RowProducer SrgbRowProducer(RowProducer producer, int width, const ColourProfile& profile)
{
    auto converter = std::make_shared<const SrgbConverter>(profile);
    if (converter->IsIdentity())
        return producer;
    return
        [producer = std::move(producer), converter, width](int y0, int y1, std::uint32_t* rows, std::ptrdiff_t stride) {
            producer(y0, y1, rows, stride);
            converter->ConvertRows(rows, width, y1 - y0, stride);
        };
}

namespace {

int Distance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst =
            std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// Of the pixels within two levels of `centre` (in every channel), the one that the picture's conversion
// to sRGB shows nearest `wanted`: in a wide gamut one level is more than one of sRGB's, and rounding
// each channel on its own may miss the nearest by several.
std::uint32_t NearestShown(const SrgbConverter& toSrgb, std::uint32_t centre, std::uint32_t wanted)
{
    std::vector<std::uint32_t> candidates{centre};
    for (int dr = -2; dr <= 2; ++dr)
        for (int dg = -2; dg <= 2; ++dg)
            for (int db = -2; db <= 2; ++db) {
                const int r = static_cast<int>(centre >> 16 & 0xFF) + dr, g = static_cast<int>(centre >> 8 & 0xFF) + dg,
                          b = static_cast<int>(centre & 0xFF) + db;
                if (r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255)
                    candidates.push_back(static_cast<std::uint32_t>(r << 16 | g << 8 | b));
            }
    std::vector<std::uint32_t> shown(candidates.size());
    toSrgb.Convert(candidates.data(), shown.data(), candidates.size());
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (Distance(shown[i], wanted) < Distance(shown[best], wanted))
            best = i;
    return candidates[best];
}

} // namespace

TColor ColourInProfile(TColor srgbColour, const ColourProfile& profile)
{
    if (profile.Empty())
        return srgbColour;
    const std::shared_ptr<const ProfileFacts> facts = FactsOf(profile);
    if (!facts->destination || facts->srgb || !facts->FromSrgb())
        return srgbColour;
    const auto c = static_cast<std::uint32_t>(srgbColour);
    const float in[3] = {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
                         static_cast<float>((c >> 16) & 0xFF) / 255.0f};
    float out[3] = {};
    Cms().cmsDoTransform(facts->FromSrgb(), in, out, 1);
    if (facts->grey)
        out[1] = out[2] = out[0];
    // As a pixel word (red in bits 16-23) from here on.
    std::uint32_t pixel = std::uint32_t{Level(out[0])} << 16 | std::uint32_t{Level(out[1])} << 8 | Level(out[2]);
    if (!facts->grey)
        pixel = NearestShown(SrgbConverter(profile), pixel, ColorToPixel(srgbColour));
    const std::uint32_t colour = (pixel >> 16 & 0xFF) | (pixel & 0xFF00) | (pixel & 0xFF) << 16;
    return static_cast<TColor>(colour | (c & 0xFF000000u));
}

std::optional<std::array<std::uint8_t, 256>> GreyToSrgbTable(const ColourProfile& profile)
{
    if (profile.Empty())
        return std::nullopt;
    const std::shared_ptr<const ProfileFacts> facts = FactsOf(profile);
    if (!facts->usable || !facts->grey)
        return std::nullopt;
    return facts->greyTable;
}

CmykConverter::CmykConverter(const ColourProfile& profile, bool inverted)
{
    const ProfilePtr opened = Open(profile);
    if (!opened || !DescribesColours(opened.get()) || Cms().cmsGetColorSpace(opened.get()) != cmsSigCmykData)
        return;
    const ProfilePtr srgb = SrgbProfile();
    m_transform = Transform(opened.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(), TYPE_BGRA_8).release();
}

CmykConverter::~CmykConverter()
{
    if (m_transform)
        Cms().cmsDeleteTransform(m_transform);
}

void CmykConverter::Convert(const std::uint8_t* cmyk, std::uint32_t* out, std::size_t count) const
{
    InPieces(count, [&](std::size_t first, cmsUInt32Number n) {
        Cms().cmsDoTransform(m_transform, cmyk + 4 * first, out + first, n);
    });
    // The fourth byte was the black ink: it becomes what the decoder's other pixels carry there.
    for (std::size_t i = 0; i < count; ++i)
        out[i] |= 0xFF000000u;
}

} // namespace kw
