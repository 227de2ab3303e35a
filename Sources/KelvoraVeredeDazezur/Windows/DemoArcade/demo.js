// The built-in demo arcade: shows each key the stick sends as it goes down and up, named by the
// controls that send it under the key map in use, and a small game played with those controls, drawn
// only while it is played.
(function () {
  'use strict';
  // The stick's controls in the order their tiles are laid out, with the names the tiles give them.
  var CONTROLS = [
    ['Up', 'Lever ↑'], ['Down', 'Lever ↓'], ['Left', 'Lever ←'], ['Right', 'Lever →'],
    ['A', 'A'], ['B', 'B'], ['X', 'X'], ['Y', 'Y'], ['LB', 'LB'], ['RB', 'RB'], ['Menu', 'Menu'], ['LT', 'LT'],
    ['RT', 'RT'], ['View', 'View'], ['LS', 'LS'], ['RS', 'RS'], ['Sync', 'Sync']
  ];
  // The key (by DOM code) each control sends: the arcade's own map until the application shows another.
  var STANDARD = {
    Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight', A: 'Space', B: 'KeyZ', X: 'KeyX',
    Y: 'KeyC', LB: 'ShiftLeft', RB: 'Digit2', Menu: 'Escape', LT: 'Escape', RT: 'Digit1', View: 'BracketLeft',
    LS: 'BracketLeft', RS: 'BracketRight', Sync: 'KeyH'
  };
  // A key's name as the settings file, Stick Controls and the README's table give it: z, 2, Shift, [.
  var PUNCTUATION = {
    Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\',
    Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/'
  };
  function keyName(code) {
    if (/^Key[A-Z]$/.test(code)) return code.charAt(3).toLowerCase();
    if (/^Digit[0-9]$/.test(code)) return code.charAt(5);
    if (PUNCTUATION[code]) return PUNCTUATION[code];
    if (/^(Shift|Control|Alt)Left$/.test(code)) return code.slice(0, -4); // the left one is the plain name
    return code; // Space, Enter, ArrowUp, ShiftRight, F5 …
  }
  var map = STANDARD;
  var tiles = {};
  var grid = document.getElementById('keys');
  // One tile per key, named by the controls that send it, in the controls' order.
  function layTiles() {
    tiles = {};
    grid.textContent = '';
    CONTROLS.forEach(function (control) {
      var code = map[control[0]];
      if (!code) return;
      if (tiles[code]) {
        tiles[code].label.textContent += ' · ' + control[1];
        return;
      }
      var tile = document.createElement('div');
      tile.className = 'key';
      var label = document.createElement('div');
      label.className = 'label';
      label.textContent = control[1];
      var name = document.createElement('div');
      name.className = 'sends';
      name.textContent = keyName(code);
      var count = document.createElement('div');
      count.className = 'count';
      count.textContent = '×0';
      tile.appendChild(label);
      tile.appendChild(name);
      tile.appendChild(count);
      grid.appendChild(tile);
      tiles[code] = { tile: tile, label: label, count: count, presses: 0 };
    });
  }
  layTiles();
  // The application calls this with the key map in use, as {control: DOM code}; a control with no key
  // is left out.
  window.kelvoraDemo = {
    showKeyMap: function (shown) {
      map = shown;
      layTiles();
    }
  };
  // The game's moves follow the controls, whichever keys they send.
  function sends(control, code) { return map[control] === code; }

  var held = {};
  function onKey(event) {
    var tile = tiles[event.code];
    var down = event.type === 'keydown';
    if (tile) {
      if (down && !tile.tile.classList.contains('down')) {
        tile.presses += 1;
        tile.count.textContent = '×' + tile.presses;
      }
      tile.tile.classList.toggle('down', down);
    }
    if (down && !held[event.code]) {
      game.press(event.code);
      redraw();
    }
    held[event.code] = down;
    if (tile) event.preventDefault();
  }
  // The application fires each event at the document (and the focused element); listening on the
  // document alone sees each once.
  document.addEventListener('keydown', onKey);
  document.addEventListener('keyup', onKey);

  var canvas = document.getElementById('game');
  var ctx = canvas.getContext('2d');
  var game = {
    state: 'title', score: 0, best: 0, lives: 3, x: 320, dash: 0, things: [], last: 0, spawn: 0,
    press: function (code) {
      var a = sends('A', code), menu = sends('Menu', code), b = sends('B', code);
      if ((a || menu) && (this.state === 'title' || this.state === 'over')) this.start();
      else if (menu && this.state === 'playing') this.state = 'paused';
      else if (menu && this.state === 'paused') this.state = 'playing';
      else if ((a || b) && this.state === 'playing') this.dash = 0.18;
    },
    start: function () {
      this.state = 'playing'; this.score = 0; this.lives = 3; this.x = 320; this.things = []; this.spawn = 0;
    },
    step: function (dt) {
      if (this.state !== 'playing') return;
      var dir = (held[map.Right] ? 1 : 0) - (held[map.Left] ? 1 : 0);
      var speed = this.dash > 0 ? 900 : 320;
      this.dash = Math.max(0, this.dash - dt);
      this.x = Math.min(610, Math.max(30, this.x + dir * speed * dt));
      this.spawn -= dt;
      if (this.spawn <= 0) {
        this.spawn = Math.max(0.25, 0.9 - this.score * 0.01);
        this.things.push({ x: 20 + Math.random() * 600, y: -10, v: 120 + Math.random() * 120 + this.score * 2,
                           rock: Math.random() < 0.3 });
      }
      var self = this;
      this.things = this.things.filter(function (t) {
        t.y += t.v * dt;
        if (t.y > 372 && t.y < 400 && Math.abs(t.x - self.x) < 34) {
          if (t.rock) { self.lives -= 1; if (self.lives <= 0) { self.state = 'over'; } }
          else { self.score += 1; self.best = Math.max(self.best, self.score); }
          return false;
        }
        return t.y < 440;
      });
    },
    draw: function () {
      ctx.clearRect(0, 0, 640, 420);
      ctx.fillStyle = '#00e7ff';
      ctx.fillRect(this.x - 30, 392, 60, 10);
      this.things.forEach(function (t) {
        ctx.fillStyle = t.rock ? '#ff5577' : '#ffe066';
        ctx.beginPath();
        ctx.arc(t.x, t.y, t.rock ? 11 : 7, 0, Math.PI * 2);
        ctx.fill();
      });
      ctx.fillStyle = '#e8ecff';
      ctx.font = '16px ui-monospace, monospace';
      ctx.fillText('score ' + this.score + '   best ' + this.best + '   lives ' + this.lives, 14, 24);
      var banner = { title: 'Press A or Menu to play', paused: 'Paused — Menu to go on',
                     over: 'Game over — A to play again' }[this.state];
      if (banner) {
        ctx.font = '24px system-ui, sans-serif';
        ctx.textAlign = 'center';
        ctx.fillText(banner, 320, 210);
        ctx.textAlign = 'left';
      }
    }
  };
  // The canvas is drawn every frame only while the game is played; at rest (the title, a pause, game
  // over) once for each change, so a machine that draws in software is not kept busy by a still picture.
  var asked = false;
  function redraw() {
    if (asked) return;
    asked = true;
    requestAnimationFrame(frame);
  }
  function frame(time) {
    asked = false;
    var dt = game.last ? Math.min(0.05, (time - game.last) / 1000) : 0;
    game.step(dt);
    game.draw();
    game.last = game.state === 'playing' ? time : 0; // play that goes on again starts from no time spent
    if (game.state === 'playing') redraw();
  }
  redraw();
  window.addEventListener('resize', redraw);
})();
