// The toolkit's own texts (the buttons of boxes and file dialogs, the edit menus of text fields)
// in Chinese, as every text of the program is.
#pragma once

class QTranslator;

// Loads Qt's Chinese translations into the application, whatever the desktop's language, and
// makes Chinese the locale of Qt's own formats; the translator belongs to the application.
// Nothing (but the locale) when they are not installed.
QTranslator* installQtTranslations();
