// Mounts the console's screen view alone, pointed at the WebSocket given as ?ws=.
import { createRoot } from 'react-dom/client';
import '../../src/style.css';
import ScreenView from '../../src/screen/ScreenView';

const url = new URLSearchParams(window.location.search).get('ws') ?? '';
createRoot(document.getElementById('root')!).render(
  <main style={{ padding: 16 }}>
    <h1>Screen</h1>
    <ScreenView url={url} label="Screen under test" />
    <input aria-label="after the view" />
  </main>,
);
