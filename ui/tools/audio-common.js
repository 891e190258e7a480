// What the audio Trim, Bleep, Sound and Visualize pages share (QuorlaAudio): the stage that holds the sound's
// drawing and its player, the loading skeleton, the failure card, opening the sound (the probe, then the copy to
// play and the peaks) and the player of its audio element.
(function (root) {
  'use strict';

  const T = root.QuorlaTool;
  const M = root.QuorlaMedia;
  const h = T.h;

  // `page` is the page's own record: its state ('loading', 'failed', ...) and player live there. Options:
  // stageClass (the stage's class), skeletonHeight (px, or a function of the stage giving them), keys (false
  // when the page handles the player's keys itself) and retry (what "Try again" runs: the page's start).
  function loader(page, options) {
    const stage = h('div', { class: options.stageClass });
    const hideable = [];

    function skeleton(height) {
      clearStage();
      T.clearResult();
      const sk = h('div', { class: 'vk-skeleton', role: 'status', 'aria-label': 'Loading the sound' });
      sk.style.height = `${height}px`;
      stage.append(sk);
    }

    function clearStage() {
      if (page.player) page.player.destroy();
      page.player = null;
      stage.replaceChildren();
    }

    function fail(headline, detail, retry) {
      if (page.state === 'failed') return;
      page.state = 'failed';
      hideable.forEach((el) => { el.hidden = true; });
      if (page.player) page.player.pause();
      T.setPrimary({ disabled: true });
      clearStage();
      T.showError({ headline, detail, retry });
    }

    async function loadSound() {
      page.state = 'loading';
      hideable.forEach((el) => { el.hidden = true; });
      T.setPrimary({ disabled: true });
      skeleton(typeof options.skeletonHeight === 'function' ? options.skeletonHeight(stage) : options.skeletonHeight);
      const input = T.inputs[0] || null;
      let probe;
      try {
        probe = await T.query('probe', { index: 0 });
      } catch (err) {
        fail('This audio file could not be opened.', T.errText(err), options.retry);
        return null;
      }
      if (!probe || probe.has_audio === false) {
        fail('This file has no sound.', 'The file has no audio stream.', options.retry);
        return null;
      }
      try {
        const [proxy, peaks] = await Promise.all([T.query('proxy', { index: 0 }),
          T.query('peaks', { index: 0, bins: 2000 })]);
        const url = proxy && proxy.original ? input && input.url : proxy && proxy.url;
        if (!url) throw new Error('The proxy query returned no file.');
        const channels = peaks && Array.isArray(peaks.channels) ? peaks.channels : [];
        if (!channels.length || !Array.isArray(channels[0]) || !channels[0].length) {
          throw new Error('The peaks query returned no data.');
        }
        const duration = Number(peaks.duration) > 0 ? Number(peaks.duration) : Number(probe.duration);
        if (!(duration > 0)) throw new Error('The file has no length.');
        return { probe, url, peaks, duration };
      } catch (err) {
        fail('This audio file could not be opened.', T.errText(err), options.retry);
        return null;
      }
    }

    function makePlayer(sound, readout) {
      const audio = h('audio');
      audio.crossOrigin = 'anonymous';
      audio.preload = 'auto';
      stage.append(audio);
      const settings = { media: audio, kind: 'audio', url: sound.url, duration: sound.duration, readout };
      if (options.keys === false) settings.keys = false;
      const player = new M.Player(settings);
      audio.addEventListener('error', () => {
        const e = audio.error;
        if (!e) return;
        const detail = e.message ? `Media error ${e.code}: ${e.message}` : `Media error ${e.code}`;
        fail('This audio file could not be played.', detail, () => root.location.reload());
      });
      return player;
    }

    return { stage, hideable, skeleton, clearStage, fail, loadSound, makePlayer };
  }

  root.QuorlaAudio = Object.freeze({ loader });
})(window);
