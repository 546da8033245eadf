// Both windows created as the program creates them, the main one shown and active, in
// a scratch folder that is also where chosen files live.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "modal_driver.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/platform/application.h"

class Windows : public ::testing::Test {
 public:
  // A JPEG stream whose SOI is followed at once by the quantisation-table marker.
  static QByteArray Jpeg(char fill) {
    return QByteArray::fromHex("FFD8FFDB") + QByteArray(20, fill) + QByteArray::fromHex("FFD9");
  }

 protected:
  void SetUp() override {
    saved_cwd_ = QDir::currentPath();
    ASSERT_TRUE(scratch_.isValid());
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    ASSERT_EQ(Application->MainForm(), Form1);
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  }

  void TearDown() override {
    delete Form2;
    delete Form1;
    Form1 = nullptr;
    Form2 = nullptr;
    QDir::setCurrent(saved_cwd_);
  }

  // Shortcuts reach only an active window; after a modal window closes on the
  // offscreen platform no window is active until one is activated again.
  static void Activate(QWidget* window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }

  QString Scratch(const QString& name) const { return scratch_.filePath(name); }

  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir scratch_;
  QString saved_cwd_;
};
