// Runs first, and adds the page's scripts after itself, in order. Each is
// asked for once: scripts written in the page are looked for ahead by the
// web view while this one loads, and the window keeps no unused copy of what
// it fetched ahead (its memory cache keeps nothing dead), so the parser
// asked for each again. Added here, in order (not async), each runs as soon
// as it and those before it have come.
//
// Inside the desktop shell its script interface is present. Opened in a
// plain browser, the development bridge's script and the cached map catalog
// come first; either may be missing (a script that fails to load is
// passed), which the command client takes as no bridge and no maps.
(function () {
  const files = window.__TARN__ ? [] : ['/api/bridge.js', '../cache/maps-data.js'];
  files.push('data.js', 'lobby-defaults.js', 'api.js', 'app.js');
  for (const file of files) {
    const script = document.createElement('script');
    script.async = false;
    script.setAttribute('src', file);
    document.body.appendChild(script);
  }
})();
