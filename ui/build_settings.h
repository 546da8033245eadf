// Texts fixed when the program is built (the KORVEX_CREDIT and KORVEX_WEB_HOST cache
// variables of the build).
#pragma once

#include <QString>

#include "korvex/version.h"

#ifndef KORVEX_CREDIT
#define KORVEX_CREDIT "the Korvex team"
#endif
#ifndef KORVEX_WEB_HOST
#define KORVEX_WEB_HOST "korvex.example.org"
#endif

namespace korvex {

// What follows "by " in both windows' captions and the about window's title label.
inline QString CreditText() { return QString::fromUtf8(KORVEX_CREDIT); }
// The host of the program's web page, also the caption of the link label.
inline QString WebHost() { return QString::fromUtf8(KORVEX_WEB_HOST); }
// The product's name and short version, "Korvex 2.0".
inline QString ProductTitle() {
  return QString::fromUtf8(kProductTitle.data(), static_cast<qsizetype>(kProductTitle.size()));
}
// Both windows' caption.
inline QString WindowCaption() {
  return QString::fromUtf8("文档内置图片提取工具 ") + ProductTitle() + QStringLiteral(" by ") +
         CreditText();
}

}  // namespace korvex
