// Test set-up: the screens that the page loads on demand are loaded before any test renders
// them, so a test sees a screen as soon as it is shown.
import { preloadAll } from '../pages/lazy';

await preloadAll();
