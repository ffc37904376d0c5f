// The texts of the window's command line that are not an option's own description: the
// toolkit's options as --help-all lists them. UTF-8. (The verbs and the line without a display
// are in verb_list.h.)
#pragma once

namespace app::texts {

// The toolkit's own options, as --help-all lists them.
inline constexpr char kPlatform[] = "图形平台插件：xcb、wayland、offscreen 等。";
inline constexpr char kPlatformPluginPath[] = "平台插件所在的文件夹。";
inline constexpr char kPlatformTheme[] = "平台主题。";
inline constexpr char kPlugin[] = "另外加载的输入插件。";
inline constexpr char kDisplay[] = "X11 显示，例如 :0。";
inline constexpr char kGeometry[] = "主窗口的位置与大小，例如 800x600+0+0。";
inline constexpr char kTitle[] = "主窗口的标题。";
inline constexpr char kIcon[] = "主窗口的图标。";
inline constexpr char kStyle[] = "界面样式，例如 Fusion。";
inline constexpr char kStyleSheet[] = "界面样式表文件。";
inline constexpr char kReverse[] = "界面从右向左排列。";
inline constexpr char kSession[] = "恢复会话。";
inline constexpr char kName[] = "程序在 X11 中的名称。";
inline constexpr char kOther[] = "Qt 的调试选项。";

} // namespace app::texts
