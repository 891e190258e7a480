// What the settings and guide pages say about the desktop this build runs on, in one table per language:
// the program the user drags from, when Quorla starts, what runs the AI tools, and what Space does in the
// drags of GTK file managers. Both pages take these words from here, so they never tell the user two things.
(function (root) {
  'use strict';

  const en = {
    fileManager: 'your file manager',
    startAtLogIn: 'Start Quorla when you log in',
    upscaleNote: '4x makes much bigger files and takes longer. Quorla runs it on the processor, so a big photo can ' +
      'take a few minutes.',
    spaceCaveat: 'Not with file managers built on GTK: they end the drag when Space is pressed. Use Shift or Ctrl there.',
  };

  const tables = { en: Object.freeze(en) };
  // The table of a language code ("de-DE" reads "de"), English when there is none.
  const forLanguage = (lang) => tables[String(lang || '').slice(0, 2).toLowerCase()] || tables.en;

  root.QuorlaDesktopWords = Object.freeze({ ...tables, forLanguage });
})(typeof globalThis !== 'undefined' ? globalThis : this);
