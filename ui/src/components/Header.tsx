export function Header() {
  return (
    <header class="header">
      <h1>
        Quorvane <span class="tag">development</span>
      </h1>
      <p class="tagline">It actually works.</p>
    </header>
  );
}
