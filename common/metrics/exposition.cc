#include "common/metrics/exposition.h"

#include <charconv>
#include <cmath>

#include "platform/assert.h"

namespace metrics {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool ValidName(std::string_view name, bool colons) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = IsAsciiLetter(c) || c == '_' || (colons && c == ':') || (i > 0 && IsAsciiDigit(c));
    if (!ok) return false;
  }
  return true;
}

std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quotes && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

const char* TypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter: return "counter";
    case MetricType::kGauge: return "gauge";
    case MetricType::kHistogram: return "histogram";
  }
  return "untyped";
}

// `{a="x",b="y"}`, with `extra` (the bucket's le) last; nothing for no labels.
std::string LabelText(const std::vector<Label>& labels, const Label* extra = nullptr) {
  if (labels.empty() && extra == nullptr) return "";
  std::string out = "{";
  auto append = [&out](const Label& label) {
    TREVEL_ASSERT_F(ValidLabelName(label.name), "label name '%s'", label.name.c_str());
    if (out.size() > 1) out += ',';
    out += label.name + "=\"" + EscapeLabelValue(label.value) + '"';
  };
  for (const Label& label : labels) append(label);
  if (extra != nullptr) append(*extra);
  return out + '}';
}

void AppendLine(std::string* out, const std::string& name, const std::string& labels, double value) {
  *out += name + labels + ' ' + FormatValue(value) + '\n';
}

void AppendHistogram(std::string* out, const std::string& name, const HistogramSample& sample) {
  TREVEL_ASSERT_F(sample.cumulative.size() == sample.bounds.size() + 1,
                  "%s: %zu buckets for %zu bounds", name.c_str(), sample.cumulative.size(),
                  sample.bounds.size());
  for (size_t i = 0; i <= sample.bounds.size(); ++i) {
    const Label le{"le", i < sample.bounds.size() ? FormatValue(sample.bounds[i]) : "+Inf"};
    AppendLine(out, name + "_bucket", LabelText(sample.labels, &le),
               static_cast<double>(sample.cumulative[i]));
  }
  const std::string labels = LabelText(sample.labels);
  AppendLine(out, name + "_sum", labels, sample.sum);
  AppendLine(out, name + "_count", labels, static_cast<double>(sample.cumulative.back()));
}

void AppendFamily(std::string* out, const Family& family) {
  TREVEL_ASSERT_F(ValidMetricName(family.name), "metric name '%s'", family.name.c_str());
  *out += "# HELP " + family.name + ' ' + EscapeHelp(family.help) + '\n';
  *out += "# TYPE " + family.name + ' ' + TypeName(family.type) + '\n';
  for (const ScalarSample& sample : family.scalars) {
    AppendLine(out, family.name, LabelText(sample.labels), sample.value);
  }
  for (const HistogramSample& sample : family.histograms) AppendHistogram(out, family.name, sample);
}

}  // namespace

bool ValidMetricName(std::string_view name) { return ValidName(name, true); }

bool ValidLabelName(std::string_view name) {
  return ValidName(name, false) && name.substr(0, 2) != "__";
}

std::string EscapeHelp(std::string_view text) { return Escape(text, false); }
std::string EscapeLabelValue(std::string_view text) { return Escape(text, true); }

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Integers up to 2^53 print exactly, without an exponent.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value));
    return std::string(text, end.ptr);
  }
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

std::string FormatFamilies(std::span<const Family> families) {
  std::string out;
  for (const Family& family : families) AppendFamily(&out, family);
  return out;
}

}  // namespace metrics
