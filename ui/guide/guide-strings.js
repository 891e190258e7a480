// The guide page's texts, one table per language keyed by its two-letter code; a translation is one more
// table. Placeholders in braces are filled by name; the words for this desktop ({fileManager}, ...) come from
// desktop-words.js, which the settings page reads too.
(function (root) {
  'use strict';

  const en = {
    title: 'Welcome to Quorla',
    hello: 'Hi, I am Quorla, a tiny quor with big file powers!',
    helloDone: 'That is all. I live in the tray when you need me.',
    helloFail: 'That one did not work. Try a photo, like a JPG or PNG.',
    tryNow: 'Try it now',
    doneTick: 'Done',
    hold: 'Hold',
    steps: {
      open: {
        title: 'Drag a file, then press {key}',
        body: 'Press and hold the mouse button on a photo in {fileManager} or on the desktop, and start dragging. ' +
          'Keep holding the button. Press {key} once. The menu opens under your cursor.',
        early: 'If you let go before the menu opens, {fileManager} drops the file as usual. Press Esc while dragging to stop.',
        try: 'Drag a photo and press {key}.',
      },
      drop: {
        title: 'Drop it on a bubble',
        body: 'Keep holding. Move the file onto the format you want, like JPG, and let go. ' +
          'Let go on me in the middle to cancel.',
        try: 'Drop the photo on any bubble.',
      },
      result: {
        title: 'Find the new file',
        body: 'The new file appears next to the original. Your original is never changed.',
        try: 'Look in the same folder as your file.',
      },
      sections: {
        title: 'Extra: Tools and Actions',
        body: 'While the menu is open: {both}',
        tabs: 'You can also move onto the tabs at the top.',
        tools: 'Press {tools} for Tools, like Compress or Trim.',
        actions: 'Press {actions} for Actions, like Copy path or Zip.',
        try: 'Open the menu, then press {first}.',
        tryTabs: 'Open the menu, then move onto Tools or Actions.',
      },
    },
    monster: 'You can build your own Quorla in Settings.',
    openSettings: 'Open Settings',
    skip: 'Skip',
    done: 'Done',
    reopen: 'You can open this again from my icon in the tray.',
    keys: { shift: 'Shift', ctrl: 'Ctrl', space: 'Space' },
    sectionNames: { convert: 'Convert', tools: 'Tools', actions: 'Actions' },
    sampleOld: 'photo.webp',
    sampleNew: 'photo.jpg',
  };

  root.QuorlaGuideText = Object.freeze({ en });
})(typeof globalThis !== 'undefined' ? globalThis : this);
