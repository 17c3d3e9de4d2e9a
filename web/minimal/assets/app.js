// Minimal page until the real one lands: asks the backend for the View over the
// desktop bridge and shows the signed-out state. No top-level await: a reload
// while a module waits on one hangs the web process.
const bridge = window.__TAVRELLO__;
const root = document.getElementById('root');

function show(view) {
  root.textContent = '';
  const p = document.createElement('p');
  p.className = 'signin';
  p.id = 'status';
  p.dataset.state = view.user === null ? 'signed-out' : 'signed-in';
  p.textContent = view.user === null ? 'Sign in to Tavrello' : `Signed in as ${view.user.name}`;
  root.append(p);
}

bridge.listen('tv-view', show);
bridge.invoke('get_view').then(show, (error) => {
  root.textContent = `Tavrello couldn't start: ${String(error)}`;
});
