// Fills message templates: "%1" to "%8" become the argument texts, "%%" gives "%", "%9" gives
// nothing, and any other character after "%" is kept together with the "%".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Quarvel::qvl {

template <typename Char>
std::basic_string<Char> FormatTemplateList(std::basic_string_view<Char> format,
                                           std::initializer_list<std::basic_string<Char>> args) {
  std::basic_string<Char> out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); i++) {
    const Char c = format[i];
    if (c != Char('%') || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const Char next = format[i + 1];
    if (next == Char('%')) {
      out.push_back(Char('%'));
      i++;
    } else if (next >= Char('1') && next <= Char('9')) {
      const std::size_t index = static_cast<std::size_t>(next - Char('1'));
      if (index < 8 && index < args.size())
        out += *(args.begin() + index);
      i++;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Arguments that are texts are used as they are; numbers are written in decimal.
template <typename Char, typename T>
std::basic_string<Char> TemplateArgument(const T &value) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, Char>) {
    if constexpr (std::is_same_v<Char, wchar_t>)
      return std::to_wstring(value);
    else
      return std::to_string(value);
  } else {
    return std::basic_string<Char>(value);
  }
}

template <typename... Args>
std::string FormatTemplate(std::string_view format, const Args &...args) {
  return FormatTemplateList<char>(format, {TemplateArgument<char>(args)...});
}

template <typename... Args>
std::wstring FormatTemplate(std::wstring_view format, const Args &...args) {
  return FormatTemplateList<wchar_t>(format, {TemplateArgument<wchar_t>(args)...});
}

}  // namespace Quarvel::qvl
