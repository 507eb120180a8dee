// The skinmark element: marks, masks or only counts the skin pixels of packed
// RGB video frames with the fast kernels, and posts the counts per frame
// (with the frame's skin regions when asked).
// All pixel work, checks and error wording are the library's; this file maps
// GStreamer's frames, caps and properties onto it.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cstdint>
#include <new>
#include <vector>

#include "skinmark/kernels.h"
#include "skinmark/regions.h"
#include "skinmark/rule.h"

namespace {

// The numbers serve both as the registered enum values and as the content of the atomic, so plain
// casts convert between them.
enum class Mode : int { mark = 0, mask = 1, count = 2 };

// The properties, taken together. The rule is as set, valid or not.
struct Settings {
  Mode mode;
  bool postMessages;
  guint threads;
  skinmark::Rule rule;
  bool regions;     // the messages carry the frame's skin regions
  gint maxRegions;  // regions listed at most; -1: all
};

constexpr Mode kDefaultMode = Mode::mark;
constexpr gboolean kDefaultPostMessages = TRUE;
constexpr guint kDefaultThreads = 0;
constexpr guint kMaxThreads = 1024;
constexpr gint kMaxHue = 359;
constexpr gint kMaxSaturationOrValue = 255;
constexpr gboolean kDefaultRegions = FALSE;
constexpr gint kDefaultMaxRegions = -1;

#define SKINMARK_RGB_FORMATS "{ BGR, RGB, BGRx, RGBx, xBGR, xRGB, BGRA, RGBA, ARGB, ABGR }"

const char* const kRgbCaps = GST_VIDEO_CAPS_MAKE(SKINMARK_RGB_FORMATS);
const char* const kGrayCaps = GST_VIDEO_CAPS_MAKE("GRAY8");

// The kernel layout of a negotiated format; alpha is a byte the rule ignores.
bool layoutOf(GstVideoFormat format, skinmark::PixelLayout& layout) {
  // Formats that differ only in whether the fourth byte is alpha or padding share a layout. For a
  // format outside the list, layout keeps its old value.
  switch (format) {
    case GST_VIDEO_FORMAT_BGR:
      layout = skinmark::PixelLayout::bgr;
      return true;
    case GST_VIDEO_FORMAT_RGB:
      layout = skinmark::PixelLayout::rgb;
      return true;
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA:
      layout = skinmark::PixelLayout::bgrx;
      return true;
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_RGBA:
      layout = skinmark::PixelLayout::rgbx;
      return true;
    case GST_VIDEO_FORMAT_xBGR:
    case GST_VIDEO_FORMAT_ABGR:
      layout = skinmark::PixelLayout::xbgr;
      return true;
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_ARGB:
      layout = skinmark::PixelLayout::xrgb;
      return true;
    default:
      return false;
  }
}

}  // namespace

G_BEGIN_DECLS

#define GST_TYPE_SKINMARK (gst_skinmark_get_type())
G_DECLARE_FINAL_TYPE(GstSkinmark, gst_skinmark, GST, SKINMARK, GstVideoFilter)

G_END_DECLS

// A property change takes effect at the next frame: the streaming thread
// copies the settings once per frame, and switches caps, in-place and
// passthrough itself, before the base class prepares that frame's buffers.
struct _GstSkinmark {
  GstVideoFilter parent;
  // Under the object lock.
  Settings wanted;  // as the properties were last set
  Mode capsMode;    // the mode transform_caps answers for
  bool negotiated;  // caps were set since the element started
  // The streaming thread's own.
  Settings frame;                // of the frame in hand
  skinmark::Rule frameRule;      // the frame's rule: the last valid one taken
  bool refusing;                 // the rule as set is invalid, and was warned about
  bool maskCaps;                 // the output caps are GRAY8
  skinmark::PixelLayout layout;  // of the sink caps, set with them
  // A marked or counted frame's mask, for its regions; kept between frames.
  std::vector<std::uint8_t>* regionMask;
};

// Generates gst_skinmark_get_type and the parent class pointer, and expects
// gst_skinmark_class_init and gst_skinmark_init under exactly these names.
G_DEFINE_TYPE(GstSkinmark, gst_skinmark, GST_TYPE_VIDEO_FILTER)

namespace {

enum {
  PROP_0,
  PROP_MODE,
  PROP_POST_MESSAGES,
  PROP_THREADS,
  PROP_HUE_MIN,
  PROP_HUE_MAX,
  PROP_SATURATION_MIN,
  PROP_SATURATION_MAX,
  PROP_VALUE_MIN,
  PROP_VALUE_MAX,
  PROP_REGIONS,
  PROP_MAX_REGIONS
};

// The end of the rule a rule property sets.
int* ruleEnd(skinmark::Rule& rule, guint id) {
  switch (id) {
    case PROP_HUE_MIN:
      return &rule.hue.min;
    case PROP_HUE_MAX:
      return &rule.hue.max;
    case PROP_SATURATION_MIN:
      return &rule.saturation.min;
    case PROP_SATURATION_MAX:
      return &rule.saturation.max;
    case PROP_VALUE_MIN:
      return &rule.value.min;
    case PROP_VALUE_MAX:
      return &rule.value.max;
    default:
      return nullptr;
  }
}

// Registers the enum on the first call only; g_once_init_enter makes concurrent first callers wait
// for that one registration. The table is static because GLib keeps a pointer to it. Value 2
// appears twice, and lookup by value returns the first match, so a mode set as "none" reads back
// as "count".
GType modeType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {static_cast<gint>(Mode::mark), "Paint every non-skin pixel pure blue", "mark"},
        {static_cast<gint>(Mode::mask), "Output a GRAY8 mask: 255 skin, 0 not", "mask"},
        {static_cast<gint>(Mode::count), "Pass frames unchanged; post the counts only", "count"},
        // count's first name, kept for pipelines written with it.
        {static_cast<gint>(Mode::count),
         "Pass frames unchanged; post the counts only (old name of count)", "none"},
        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("GstSkinmarkMode", values));
  }
  return type;
}

// Caps with every structure's format replaced by `formats`; colorimetry and
// chroma siting do not carry over between RGB and grey.
GstCaps* withFormats(GstCaps* caps, const char* formatsCaps) {
  GstCaps* formats = gst_caps_from_string(formatsCaps);
  // The value is borrowed from formats, which therefore has to outlive the loop. It is a single
  // string for GRAY8 and a list for the RGB caps.
  const GValue* format = gst_structure_get_value(gst_caps_get_structure(formats, 0), "format");
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_set_value(s, "format", format);
    gst_structure_remove_fields(s, "colorimetry", "chroma-site", nullptr);
    // The append takes over both the copied structure and the copied features, so neither is freed
    // here.
    gst_caps_append_structure_full(out, s, gst_caps_features_copy(gst_caps_get_features(caps, i)));
  }
  gst_caps_unref(formats);
  // gst_caps_simplify consumes out and may return different caps, so only its result may be used
  // afterwards.
  return gst_caps_simplify(out);
}

// Returns new caps that the caller must unref; the caps passed in stay the caller's.
GstCaps* intersectWith(GstCaps* caps, const char* with) {
  GstCaps* other = gst_caps_from_string(with);
  GstCaps* out = gst_caps_intersect(caps, other);
  gst_caps_unref(other);
  return out;
}

// mark and count keep the caps; mask turns RGB formats into GRAY8 downstream
// and GRAY8 into the RGB formats upstream. The mode is the one the streaming
// thread negotiates for, so one negotiation never sees two.
GstCaps* transformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                       GstCaps* filter) {
  GstSkinmark* self = GST_SKINMARK(trans);
  GST_OBJECT_LOCK(self);
  const Mode mode = self->capsMode;
  GST_OBJECT_UNLOCK(self);
  GstCaps* out = nullptr;
  if (mode != Mode::mask) {
    out = intersectWith(caps, kRgbCaps);
  } else if (direction == GST_PAD_SINK) {
    GstCaps* rgb = intersectWith(caps, kRgbCaps);
    out = withFormats(rgb, kGrayCaps);
    gst_caps_unref(rgb);
  } else {
    GstCaps* gray = intersectWith(caps, kGrayCaps);
    out = withFormats(gray, kRgbCaps);
    gst_caps_unref(gray);
  }
  if (filter != nullptr) {
    GstCaps* filtered = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(out);
    out = filtered;
  }
  return out;
}

// On the streaming thread. How frames are made follows from the caps
// themselves: a GRAY8 output is a mask, made into a buffer of its own; an RGB
// one is marked in place, or passed when the frame in hand is only counted.
gboolean setInfo(GstVideoFilter* filter, GstCaps* /* incaps */, GstVideoInfo* inInfo,
                 GstCaps* /* outcaps */, GstVideoInfo* outInfo) {
  GstSkinmark* self = GST_SKINMARK(filter);
  if (!layoutOf(GST_VIDEO_INFO_FORMAT(inInfo), self->layout)) return FALSE;
  self->maskCaps = GST_VIDEO_INFO_FORMAT(outInfo) == GST_VIDEO_FORMAT_GRAY8;
  GstBaseTransform* trans = GST_BASE_TRANSFORM(filter);
  gst_base_transform_set_in_place(trans, !self->maskCaps);
  gst_base_transform_set_passthrough(trans, !self->maskCaps && self->frame.mode == Mode::count);
  GST_OBJECT_LOCK(self);
  self->negotiated = true;
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

// On the streaming thread, before the base class renegotiates (when asked)
// and prepares the frame's buffers: takes the settings for this frame. Into
// or out of mask the caps change, so the output is negotiated again and
// setInfo settles the rest; between mark and count only passthrough changes.
//
// The six rule properties are set one at a time, so a rule is invalid for a
// moment while both ends of a range move past each other. Such a frame keeps
// the last valid rule (the default before any), and the element warns once,
// in the library's words, until the rule is valid again, rather than stop
// the stream: a slider dragged past the other end warns once, not per frame.
void beforeTransform(GstBaseTransform* trans, GstBuffer* /* buffer */) {
  GstSkinmark* self = GST_SKINMARK(trans);
  GST_OBJECT_LOCK(self);
  self->frame = self->wanted;
  self->capsMode = self->frame.mode;
  GST_OBJECT_UNLOCK(self);
  if (const skinmark::Status valid = self->frame.rule.validate(); valid) {
    self->frameRule = self->frame.rule;
    self->refusing = false;
  } else if (!self->refusing) {
    self->refusing = true;
    const skinmark::Rule& kept = self->frameRule;
    GST_ELEMENT_WARNING(trans, LIBRARY, SETTINGS, ("%s", valid.reason().c_str()),
                        ("frames keep the last valid rule, hue %d:%d, saturation %d:%d, value "
                         "%d:%d, until the rule is valid again",
                         kept.hue.min, kept.hue.max, kept.saturation.min, kept.saturation.max,
                         kept.value.min, kept.value.max));
  }
  if ((self->frame.mode == Mode::mask) != self->maskCaps) {
    gst_base_transform_reconfigure_src(trans);
  } else if (!self->maskCaps) {
    gst_base_transform_set_passthrough(trans, self->frame.mode == Mode::count);
  }
}

// A SKINMARK_KERNEL that names no kernel this CPU runs is refused as the
// command line refuses it, rather than streaming with another kernel.
gboolean startStreaming(GstBaseTransform* trans) {
  if (const skinmark::Status kernel = skinmark::kernelEnvironmentStatus(); !kernel) {
    GST_ELEMENT_ERROR(trans, LIBRARY, SETTINGS, ("SKINMARK_KERNEL: %s", kernel.reason().c_str()),
                      (nullptr));
    return FALSE;
  }
  const auto parentStart = GST_BASE_TRANSFORM_CLASS(gst_skinmark_parent_class)->start;
  return parentStart != nullptr ? parentStart(trans) : TRUE;
}

// Stopped, the next caps are negotiated afresh for the mode as set.
gboolean stopStreaming(GstBaseTransform* trans) {
  GstSkinmark* self = GST_SKINMARK(trans);
  GST_OBJECT_LOCK(self);
  self->negotiated = false;
  self->capsMode = self->wanted.mode;
  GST_OBJECT_UNLOCK(self);
  self->maskCaps = false;
  self->refusing = false;
  const auto parentStop = GST_BASE_TRANSFORM_CLASS(gst_skinmark_parent_class)->stop;
  return parentStop != nullptr ? parentStop(trans) : TRUE;
}

// Describes the mapped frame without copying, so the result is valid only while the frame stays
// mapped. The stride can exceed the pixel bytes: by default, a BGR row of 5 pixels takes 15 bytes
// padded to 16.
skinmark::PixelRows rowsOf(const GstSkinmark* self, const GstVideoFrame* frame) {
  return {static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
          static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)),
          GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame), self->layout};
}

// Posts the error on the bus and returns the flow code that stops the stream, so callers can
// report and leave in one statement.
GstFlowReturn failed(GstSkinmark* self, const skinmark::Status& status) {
  GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not process a video frame."),
                    ("%s", status.reason().c_str()));
  return GST_FLOW_ERROR;
}

// The skin regions of a frame's mask, as the properties ask; running out of
// memory fails the frame rather than unwinding into GStreamer.
skinmark::Status findRegions(const GstSkinmark* self, const skinmark::MaskRows& mask,
                             skinmark::SkinRegions& found) {
  skinmark::RegionOptions options;
  if (self->frame.maxRegions >= 0)
    options.maxRegions = static_cast<std::size_t>(self->frame.maxRegions);
  try {
    return skinmark::skinRegions(mask, found, options);
  } catch (const std::bad_alloc&) {
    return skinmark::Status::error("out of memory for the frame's skin regions");
  }
}

// The mask of a frame that is marked or counted, in the element's own
// memory, counted in the same pass.
skinmark::Status maskOf(GstSkinmark* self, const skinmark::PixelRows& rows, int threads,
                        skinmark::MaskRows& mask, std::uint64_t& skin) {
  const auto width = static_cast<std::size_t>(rows.width);
  try {
    self->regionMask->resize(width * static_cast<std::size_t>(rows.height));
  } catch (const std::bad_alloc&) {
    return skinmark::Status::error("out of memory for the frame's mask");
  }
  mask = {self->regionMask->data(), width, rows.width, rows.height};
  return skinmark::skinMask(rows, self->regionMask->data(), width, threads, skin, self->frameRule);
}

// Posts the frame's counts and the rule they were counted by, when messages
// are wanted, and its regions when there are some.
void postCounts(GstSkinmark* self, const skinmark::PixelRows& rows, std::uint64_t skin,
                GstClockTime timestamp, const skinmark::SkinRegions* regions = nullptr) {
  const guint64 pixels = static_cast<guint64>(rows.width) * static_cast<guint64>(rows.height);
  const gdouble ratio =
      pixels == 0 ? 0.0 : static_cast<gdouble>(skin) / static_cast<gdouble>(pixels);
  const skinmark::Rule& rule = self->frameRule;
  GstStructure* s = gst_structure_new(
      "skinmark", "skin-pixels", G_TYPE_UINT64, static_cast<guint64>(skin), "pixels", G_TYPE_UINT64,
      pixels, "ratio", G_TYPE_DOUBLE, ratio, "timestamp", G_TYPE_UINT64,
      static_cast<guint64>(timestamp), "hue-min", G_TYPE_INT, rule.hue.min, "hue-max", G_TYPE_INT,
      rule.hue.max, "saturation-min", G_TYPE_INT, rule.saturation.min, "saturation-max", G_TYPE_INT,
      rule.saturation.max, "value-min", G_TYPE_INT, rule.value.min, "value-max", G_TYPE_INT,
      rule.value.max, nullptr);
  if (regions != nullptr) {
    // An array, not a GstValueList: the order (largest first) is part of it.
    GValue list = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_ARRAY);
    for (const skinmark::SkinRegion& r : regions->regions) {
      GstStructure* region = gst_structure_new(
          "region", "x", G_TYPE_INT, r.x, "y", G_TYPE_INT, r.y, "width", G_TYPE_INT, r.width,
          "height", G_TYPE_INT, r.height, "area", G_TYPE_UINT64, static_cast<guint64>(r.area), "cx",
          G_TYPE_DOUBLE, r.cx, "cy", G_TYPE_DOUBLE, r.cy, nullptr);
      GValue item = G_VALUE_INIT;
      g_value_init(&item, GST_TYPE_STRUCTURE);
      gst_value_set_structure(&item, region);
      gst_structure_free(region);
      gst_value_array_append_and_take_value(&list, &item);
    }
    gst_structure_take_value(s, "regions", &list);
    gst_structure_set(s, "region-count", G_TYPE_UINT64, static_cast<guint64>(regions->regionCount),
                      nullptr);
  }
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// mark and count: in place (count maps the frame read-only, as passthrough).
// Marking counts in the same pass; count only counts, and only for messages.
// Regions are found on the frame's mask, made first (and counted) when they
// are asked for; the marking then follows it.
GstFlowReturn transformFrameInPlace(GstVideoFilter* filter, GstVideoFrame* frame) {
  GstSkinmark* self = GST_SKINMARK(filter);
  const int threads = static_cast<int>(self->frame.threads);
  const bool post = self->frame.postMessages;
  const bool withRegions = post && self->frame.regions;
  const skinmark::PixelRows rows = rowsOf(self, frame);
  const bool passthrough = gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(filter));
  std::uint64_t skin = 0;
  skinmark::SkinRegions regions;
  if (withRegions) {
    skinmark::MaskRows mask;
    if (skinmark::Status s = maskOf(self, rows, threads, mask, skin); !s) return failed(self, s);
    if (skinmark::Status s = findRegions(self, mask, regions); !s) return failed(self, s);
  }
  if (passthrough) {
    if (!post) return GST_FLOW_OK;
    if (!withRegions) {
      if (skinmark::Status s = skinmark::countSkin(rows, skin, threads, self->frameRule); !s) {
        return failed(self, s);
      }
    }
  } else if (withRegions) {
    auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    if (skinmark::Status s =
            skinmark::markNonSkin(rows, data, rows.stride, threads, self->frameRule);
        !s) {
      return failed(self, s);
    }
  } else {
    auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    if (skinmark::Status s =
            skinmark::markNonSkin(rows, data, rows.stride, threads, skin, self->frameRule);
        !s) {
      return failed(self, s);
    }
  }
  if (post) {
    postCounts(self, rows, skin, GST_BUFFER_PTS(frame->buffer), withRegions ? &regions : nullptr);
  }
  return GST_FLOW_OK;
}

// mask: a GRAY8 frame out of an RGB one, counted in the same pass.
GstFlowReturn transformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  GstSkinmark* self = GST_SKINMARK(filter);
  const int threads = static_cast<int>(self->frame.threads);
  const skinmark::PixelRows rows = rowsOf(self, in);
  auto* mask = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, 0));
  const auto maskStride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(out, 0));
  std::uint64_t skin = 0;
  if (skinmark::Status s =
          skinmark::skinMask(rows, mask, maskStride, threads, skin, self->frameRule);
      !s) {
    return failed(self, s);
  }
  if (!self->frame.postMessages) return GST_FLOW_OK;
  skinmark::SkinRegions regions;
  if (self->frame.regions) {
    if (skinmark::Status s =
            findRegions(self, {mask, maskStride, rows.width, rows.height}, regions);
        !s) {
      return failed(self, s);
    }
  }
  postCounts(self, rows, skin, GST_BUFFER_PTS(in->buffer),
             self->frame.regions ? &regions : nullptr);
  return GST_FLOW_OK;
}

// Any thread. Only the settings change here; the streaming thread takes
// them up at the next frame. Before the first caps, the mode is also the one
// the caps are negotiated for.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstSkinmark* self = GST_SKINMARK(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_MODE:
      self->wanted.mode = static_cast<Mode>(g_value_get_enum(value));
      if (!self->negotiated) self->capsMode = self->wanted.mode;
      break;
    case PROP_POST_MESSAGES:
      self->wanted.postMessages = g_value_get_boolean(value) != FALSE;
      break;
    case PROP_THREADS:
      self->wanted.threads = g_value_get_uint(value);
      break;
    case PROP_REGIONS:
      self->wanted.regions = g_value_get_boolean(value) != FALSE;
      break;
    case PROP_MAX_REGIONS:
      self->wanted.maxRegions = g_value_get_int(value);
      break;
    default:
      if (int* end = ruleEnd(self->wanted.rule, id)) {
        *end = g_value_get_int(value);
      } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      }
  }
  GST_OBJECT_UNLOCK(self);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstSkinmark* self = GST_SKINMARK(object);
  GST_OBJECT_LOCK(self);
  Settings settings = self->wanted;
  GST_OBJECT_UNLOCK(self);
  switch (id) {
    case PROP_MODE:
      g_value_set_enum(value, static_cast<gint>(settings.mode));
      break;
    case PROP_POST_MESSAGES:
      g_value_set_boolean(value, settings.postMessages ? TRUE : FALSE);
      break;
    case PROP_THREADS:
      g_value_set_uint(value, settings.threads);
      break;
    case PROP_REGIONS:
      g_value_set_boolean(value, settings.regions ? TRUE : FALSE);
      break;
    case PROP_MAX_REGIONS:
      g_value_set_int(value, settings.maxRegions);
      break;
    default:
      if (const int* end = ruleEnd(settings.rule, id)) {
        g_value_set_int(value, *end);
      } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      }
  }
}

void finalize(GObject* object) {
  delete GST_SKINMARK(object)->regionMask;
  G_OBJECT_CLASS(gst_skinmark_parent_class)->finalize(object);
}

}  // namespace

static void gst_skinmark_class_init(GstSkinmarkClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);

  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      objectClass, PROP_MODE,
      g_param_spec_enum("mode", "Mode",
                        "What becomes of the frames: mark (non-skin pixels pure blue, in place), "
                        "mask (a GRAY8 frame, 255 skin, 0 not) or count (unchanged)",
                        modeType(), static_cast<gint>(kDefaultMode), flags));
  g_object_class_install_property(
      objectClass, PROP_POST_MESSAGES,
      g_param_spec_boolean(
          "post-messages", "Post messages",
          "Post an element message \"skinmark\" per frame with skin-pixels and "
          "pixels (guint64), ratio (gdouble), timestamp (GstClockTime) and the rule "
          "counted by, hue-min to value-max (gint)",
          kDefaultPostMessages, flags));
  g_object_class_install_property(
      objectClass, PROP_THREADS,
      g_param_spec_uint("threads", "Threads",
                        "Threads a frame is split over (0: all cores); results never depend on it",
                        0, kMaxThreads, kDefaultThreads, flags));
  // The rule's ends, each its own property; the defaults are the default rule.
  struct RuleProperty {
    guint id;
    const char* name;
    const char* nick;
    const char* blurb;
    gint max;
    gint defaultValue;
  };
  const skinmark::Rule defaults;
  const RuleProperty ruleProperties[] = {
      {PROP_HUE_MIN, "hue-min", "Hue minimum",
       "Lowest skin hue in degrees; above hue-max, the hue range wraps through 0", kMaxHue,
       defaults.hue.min},
      {PROP_HUE_MAX, "hue-max", "Hue maximum",
       "Highest skin hue in degrees; below hue-min, the hue range wraps through 0", kMaxHue,
       defaults.hue.max},
      {PROP_SATURATION_MIN, "saturation-min", "Saturation minimum",
       "Lowest skin saturation; above saturation-max the rule is invalid and frames keep the "
       "last valid rule",
       kMaxSaturationOrValue, defaults.saturation.min},
      {PROP_SATURATION_MAX, "saturation-max", "Saturation maximum", "Highest skin saturation",
       kMaxSaturationOrValue, defaults.saturation.max},
      {PROP_VALUE_MIN, "value-min", "Value minimum",
       "Lowest skin value (brightness); above value-max the rule is invalid and frames keep the "
       "last valid rule",
       kMaxSaturationOrValue, defaults.value.min},
      {PROP_VALUE_MAX, "value-max", "Value maximum", "Highest skin value (brightness)",
       kMaxSaturationOrValue, defaults.value.max}};
  for (const RuleProperty& p : ruleProperties) {
    g_object_class_install_property(
        objectClass, p.id,
        g_param_spec_int(p.name, p.nick, p.blurb, 0, p.max, p.defaultValue, flags));
  }
  g_object_class_install_property(
      objectClass, PROP_REGIONS,
      g_param_spec_boolean("regions", "Regions",
                           "Add the frame's skin regions (8-connected) to each message: regions, "
                           "an array of \"region\" structures (x, y, width, height: gint; area: "
                           "guint64; cx, cy: gdouble), largest first, and region-count (guint64)",
                           kDefaultRegions, flags));
  g_object_class_install_property(
      objectClass, PROP_MAX_REGIONS,
      g_param_spec_int("max-regions", "Max regions",
                       "Regions listed at most, the largest (-1: all; 0: none); region-count "
                       "still counts them all",
                       -1, G_MAXINT, kDefaultMaxRegions, flags));
  gst_type_mark_as_plugin_api(modeType(), static_cast<GstPluginAPIFlags>(0));

  gst_element_class_set_static_metadata(
      elementClass, "Skin marker", "Filter/Effect/Video/Analyzer",
      "Marks the non-skin pixels of packed RGB frames pure blue (or outputs a skin mask) with an "
      "exact integer hue/saturation rule, and posts the skin pixel count of every frame",
      "skinmark developers");

  GstCaps* sinkCaps = gst_caps_from_string(kRgbCaps);
  gst_element_class_add_pad_template(
      elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sinkCaps));
  gst_caps_unref(sinkCaps);
  GstCaps* srcCaps = gst_caps_from_string(kRgbCaps);
  gst_caps_append(srcCaps, gst_caps_from_string(kGrayCaps));
  gst_element_class_add_pad_template(
      elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, srcCaps));
  gst_caps_unref(srcCaps);

  transformClass->transform_caps = transformCaps;
  transformClass->before_transform = beforeTransform;
  transformClass->start = startStreaming;
  transformClass->stop = stopStreaming;
  transformClass->passthrough_on_same_caps = FALSE;
  transformClass->transform_ip_on_passthrough = TRUE;
  filterClass->set_info = setInfo;
  filterClass->transform_frame = transformFrame;
  filterClass->transform_frame_ip = transformFrameInPlace;
}

static void gst_skinmark_init(GstSkinmark* self) {
  self->wanted = {kDefaultMode,     kDefaultPostMessages != FALSE, kDefaultThreads,
                  skinmark::Rule{}, kDefaultRegions != FALSE,      kDefaultMaxRegions};
  self->capsMode = kDefaultMode;
  self->negotiated = false;
  self->frame = self->wanted;
  self->frameRule = skinmark::Rule{};
  self->refusing = false;
  self->maskCaps = false;
  self->layout = skinmark::PixelLayout::bgr;
  self->regionMask = new std::vector<std::uint8_t>();
}

static gboolean pluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "skinmark", GST_RANK_NONE, GST_TYPE_SKINMARK);
}

#define PACKAGE "skinmark"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, skinmark,
                  "Exact skin-colour marking, masking and counting of video frames", pluginInit,
                  SKINMARK_VERSION, "MIT/X11", "skinmark", "Unknown package origin")
