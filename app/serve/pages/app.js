// The office's screen: every text from the database or a return goes into the page as text
// (textContent, never markup), and every request that changes something is a POST to this
// server.
'use strict';

const $ = (id) => document.getElementById(id);

// An element with its attributes and children (texts become text nodes).
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name === 'text') node.textContent = String(value);
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === 'string' || typeof child === 'number' ? String(child) : child);
  }
  return node;
}

async function api(path, options = {}) {
  const init = { method: options.method || 'GET', credentials: 'same-origin', headers: {} };
  if (options.json !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.json);
  }
  const response = await fetch(path, init);
  let body = null;
  try {
    body = await response.json();
  } catch (e) {
    body = { ok: false, message: 'resposta inválida do servidor (' + response.status + ')' };
  }
  if (!response.ok && body.ok !== false) body.ok = false;
  return body;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows a job until it ends; `show` gets each status.
async function follow(id, show) {
  for (;;) {
    const status = await api('/api/jobs/' + id);
    show(status);
    if (!status.ok || status.state !== 'running') return status;
    await sleep(250);
  }
}

function setProgress(bar, done, total) {
  bar.hidden = false;
  if (total > 0) {
    bar.max = total;
    bar.value = Math.min(done, total);
  } else {
    bar.removeAttribute('value');
  }
}

// --- tabs -----------------------------------------------------------------------------------

function showTab(name) {
  for (const tab of document.querySelectorAll('.tab')) {
    const on = tab.dataset.tab === name;
    if (on) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
    $(tab.dataset.tab).hidden = !on;
  }
  if (name === 'book') loadBook();
  if (name === 'units') loadUnitCompanies();
}

// --- Escriturações --------------------------------------------------------------------------

let companies = [];

const monthColumns = [
  ['mes', 'Mês'], ['tipo', 'Tipo'], ['arquivo', 'Arquivo'], ['importado_em', 'Importado em'],
  ['unidades', 'Unidades', true], ['f200', 'F200', true], ['f205', 'F205', true],
  ['f210', 'F210', true], ['vl_tot_rec', 'VL_TOT_REC', true], ['vl_pis', 'VL_PIS', true],
  ['vl_cofins', 'VL_COFINS', true], ['avisos', 'Avisos', true], ['situacao', 'Situação'],
];

const warningColumns = [
  ['mes', 'Mês'], ['arquivo', 'Arquivo'], ['linha', 'Linha', true], ['registro', 'Registro'],
  ['campo', 'Campo'], ['regra', 'Regra'], ['encontrado', 'Encontrado'], ['esperado', 'Esperado'],
];

function companyTitle(company) {
  let title = 'Empresa ' + company.codigo;
  if (company.nome) title += ' — ' + company.nome;
  if (company.cnpj) title += ' (CNPJ ' + company.cnpj + ')';
  return title;
}

function table(caption, columns, rows, extra) {
  const head = el('tr', {}, ...columns.map(([, label]) => el('th', { scope: 'col', text: label })));
  if (extra) head.append(el('th', { scope: 'col', text: extra.label }));
  const body = rows.map((row) => {
    const line = el('tr', {}, ...columns.map(([key, , number]) =>
      el('td', { class: number ? 'number' : null, text: row[key] ?? '' })));
    if (extra) line.append(el('td', {}, extra.cell(row)));
    return line;
  });
  // A table wider than the window scrolls in its own box, which the keyboard can reach.
  return el('div', { class: 'scroll', tabindex: 0, role: 'region', 'aria-label': caption },
    el('table', {}, el('caption', { text: caption }), el('thead', {}, head), el('tbody', {}, ...body)));
}

async function loadBook() {
  const box = $('companies');
  const book = await api('/api/book');
  box.replaceChildren();
  if (!book.ok) {
    box.append(el('p', { class: 'error', role: 'alert', text: book.message }));
    return;
  }
  companies = book.empresas;
  if (companies.length === 0) {
    box.append(el('p', { text: 'Nenhuma escrituração importada ainda.' }));
    return;
  }
  for (const company of companies) {
    const section = el('section', { class: 'company' }, el('h3', { text: companyTitle(company) }));
    section.append(table('Meses importados (' + company.meses.length + ')', monthColumns,
      company.meses, {
        label: 'Ações',
        cell: (month) => el('button', {
          type: 'button', class: 'remove',
          'aria-label': 'Remover ' + month.mes + ' da empresa ' + company.codigo,
          text: 'Remover',
        }),
      }));
    section.querySelectorAll('button.remove').forEach((button, i) => {
      button.addEventListener('click', () => removeMonth(company, company.meses[i]));
    });
    if (company.historico.length > 0) {
      section.append(table('Escriturações substituídas ou removidas (' + company.historico.length + ')',
        monthColumns, company.historico));
    }
    if (company.avisos.length > 0) {
      section.append(table('Avisos da conferência (' + company.avisos.length + ')', warningColumns,
        company.avisos));
    } else {
      section.append(el('p', { class: 'muted', text: 'Sem avisos da conferência.' }));
    }
    box.append(section);
  }
}

async function removeMonth(company, month) {
  const question = 'Remover o mês ' + month.mes + ' da empresa ' + company.codigo +
    (company.nome ? ' (' + company.nome + ')' : '') + '? Os valores do mês saem do demonstrativo.';
  if (!window.confirm(question)) return;
  const answer = await api('/api/remove', { json: { empresa: company.codigo, mes: month.mes } });
  const status = $('import-status');
  $('import-warnings').replaceChildren();
  $('import-lines').replaceChildren(...(answer.lines || []).map((line) => el('li', { text: line })));
  status.textContent = answer.ok ? 'Mês ' + month.mes + ' removido.' : answer.message;
  status.className = answer.ok ? '' : 'error';
  await loadBook();
  // The button pressed is gone with the book read again: the focus goes to what was done, not
  // back to the top of the page.
  status.tabIndex = -1;
  status.focus();
}

let importJob = null;

function chosenFiles() {
  return Array.from($('files').files || []);
}

async function importFiles(files) {
  const status = $('import-status');
  const bar = $('import-progress');
  const lines = $('import-lines');
  status.className = '';
  lines.replaceChildren();
  $('import-warnings').replaceChildren();
  if (files.length === 0) {
    status.textContent = 'Escolha um ou mais arquivos.';
    return;
  }
  const form = new FormData();
  for (const file of files) form.append('files', file, file.name);
  $('import-button').disabled = true;
  status.textContent = 'Enviando ' + files.length + (files.length === 1 ? ' arquivo...' : ' arquivos...');
  const sent = await new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('POST', '/api/import');
    request.upload.onprogress = (event) => setProgress(bar, event.loaded, event.lengthComputable ? event.total : 0);
    request.onload = () => {
      try {
        resolve(JSON.parse(request.responseText));
      } catch (e) {
        resolve({ ok: false, message: request.responseText || 'envio recusado (' + request.status + ')' });
      }
    };
    request.onerror = () => resolve({ ok: false, message: 'o envio falhou' });
    request.send(form);
  });
  if (!sent.ok) {
    $('import-button').disabled = false;
    bar.hidden = true;
    status.textContent = sent.message;
    status.className = 'error';
    return;
  }
  importJob = sent.job;
  $('import-cancel').hidden = false;
  const end = await follow(sent.job, (job) => {
    if (job.state === 'running') {
      status.textContent = 'Importando: ' + (job.progress ? job.progress + ' ' + job.done + ' de ' + job.total : '...');
      setProgress(bar, job.done, job.total);
    }
  });
  importJob = null;
  $('import-cancel').hidden = true;
  $('import-button').disabled = false;
  bar.hidden = true;
  if (end.state === 'done') {
    // A file imported before (the same bytes) changes nothing: said apart, not counted as imported.
    const unchanged = end.lines.filter((line) => line.includes(', já importado; nada mudou,')).length;
    const imported = end.lines.length - unchanged;
    const files = (n) => n + (n === 1 ? ' arquivo' : ' arquivos');
    status.textContent = imported === 0 && unchanged > 0
      ? 'Nada mudou: ' + files(unchanged) + (unchanged === 1 ? ' já importado.' : ' já importados.')
      : 'Importado: ' + files(imported) + '.' +
        (unchanged > 0 ? ' ' + files(unchanged) + (unchanged === 1 ? ' já importado; nada mudou.' : ' já importados; nada mudou.') : '');
    // The checks' warnings apart, above the summary: one line a file.
    $('import-warnings').replaceChildren(...end.warnings.map((line) => el('li', { text: line })));
    lines.replaceChildren(...end.lines.map((line) => el('li', { text: line })));
    $('files').value = '';
  } else {
    status.textContent = end.message;
    status.className = 'error';
  }
  await loadBook();
}

// --- Imprimir -------------------------------------------------------------------------------

let parameters = [];
const touched = new Set();

function fieldId(name) {
  return 'param-' + name;
}

function buildForm(list) {
  parameters = list;
  const box = $('fields');
  box.replaceChildren();
  for (const parameter of list) {
    const id = fieldId(parameter.nome);
    const help = parameter.ajuda || (parameter.padrao === null ? 'obrigatório' : '');
    const row = el('div', { class: 'field', 'data-name': parameter.nome });
    if (parameter.tipo === 'opcoes') {
      const chosen = (parameter.padrao || '').split(';').map((piece) => piece.trim());
      const group = el('fieldset', { class: 'options', id, 'aria-describedby': id + '-help ' + id + '-error' },
        el('legend', { text: parameter.legenda || parameter.nome }));
      for (const option of parameter.opcoes) {
        const box_id = id + '-' + option.valor;
        group.append(el('span', {},
          el('input', { type: 'checkbox', id: box_id, value: option.valor, checked: chosen.includes(option.valor) }),
          ' ', el('label', { for: box_id, text: option.valor + ' — ' + option.significado })));
      }
      row.append(el('span', { class: 'legend', id: id + '-label', text: parameter.legenda || parameter.nome }), group);
    } else {
      row.append(
        el('label', { for: id, text: parameter.legenda || parameter.nome }),
        el('input', {
          type: 'text', id, name: parameter.nome, value: parameter.padrao ?? '',
          placeholder: parameter.tipo === 'data' ? 'dd/mm/aaaa' : '',
          required: parameter.padrao === null, autocomplete: 'off', spellcheck: 'false',
          'aria-describedby': id + '-help ' + id + '-error',
        }));
    }
    row.append(el('span', { class: 'help', id: id + '-help', text: help }),
      el('span', { class: 'error', id: id + '-error', 'aria-live': 'polite' }));
    box.append(row);
  }
  box.addEventListener('change', (event) => {
    const row = event.target.closest('.field');
    if (row) touched.add(row.dataset.name);
    check();
  });
}

function values() {
  const result = {};
  for (const parameter of parameters) {
    const id = fieldId(parameter.nome);
    if (parameter.tipo === 'opcoes') {
      result[parameter.nome] = Array.from($(id).querySelectorAll('input:checked')).map((box) => box.value).join(';');
    } else {
      result[parameter.nome] = $(id).value;
    }
  }
  return result;
}

function clearErrors() {
  $('form-error').textContent = '';
  for (const parameter of parameters) {
    const id = fieldId(parameter.nome);
    $(id + '-error').textContent = '';
    $(id).removeAttribute('aria-invalid');
  }
}

// Shows the intake's message beside the field it names; `only` limits it to fields touched.
function showRefusal(answer, only) {
  clearErrors();
  if (answer.ok) return;
  const name = answer.field;
  if (name && $(fieldId(name))) {
    if (only && !touched.has(name)) return;
    $(fieldId(name) + '-error').textContent = answer.message;
    $(fieldId(name)).setAttribute('aria-invalid', 'true');
    if (!only) {
      const target = $(fieldId(name));
      (target.tagName === 'FIELDSET' ? target.querySelector('input') : target).focus();
    }
  } else if (!only) {
    $('form-error').textContent = answer.message;
  }
}

async function check() {
  showRefusal(await api('/api/check', { json: { params: values() } }), true);
}

let printJob = null;
let preview = null;

// The preview a page at a time, so that a print of any length opens at once.
function showPreviewPage(page) {
  const frame = $('preview');
  preview.page = Math.max(1, Math.min(page, preview.pages || 1));
  frame.hidden = false;
  $('preview-nav').hidden = !(preview.pages > 1);
  frame.src = preview.pages > 0 ? preview.result + '?page=' + preview.page : preview.result;
  $('preview-page').textContent = 'Página ' + preview.page + ' de ' + preview.pages;
  $('preview-first').disabled = $('preview-previous').disabled = preview.page <= 1;
  $('preview-last').disabled = $('preview-next').disabled = preview.page >= preview.pages;
  $('print-status').textContent = 'Visualização pronta.';
}

async function print(format) {
  const status = $('print-status');
  const bar = $('print-progress');
  const link = $('download');
  status.className = '';
  status.textContent = '';
  link.hidden = true;
  $('print-warnings').replaceChildren();
  const split = format !== 'html' && $('split').checked;
  const answer = await api('/api/print', { json: { params: values(), format, split } });
  showRefusal(answer, false);
  if (!answer.ok) return;
  for (const button of $('print-buttons').querySelectorAll('button')) button.disabled = true;
  printJob = answer.job;
  $('print-cancel').hidden = false;
  status.textContent = 'Imprimindo...';
  const end = await follow(answer.job, (job) => {
    if (job.state !== 'running') return;
    status.textContent = 'Imprimindo: ' + (job.progress ? job.progress + ' ' + job.done + ' de ' + job.total : '...');
    setProgress(bar, job.done, job.total);
  });
  printJob = null;
  $('print-cancel').hidden = true;
  bar.hidden = true;
  for (const button of $('print-buttons').querySelectorAll('button')) button.disabled = false;
  if (end.state !== 'done') {
    status.textContent = end.message;
    status.className = 'error';
    return;
  }
  $('print-warnings').replaceChildren(...end.warnings.map((line) => el('li', { text: line })));
  if (end.preview) {
    preview = { result: end.result, pages: end.pages, page: 1 };
    showPreviewPage(1);
    return;
  }
  status.textContent = 'Pronto: ' + end.name;
  link.href = end.result + '?download=1';
  link.download = end.name;
  link.textContent = 'Baixar ' + end.name;
  link.className = 'button';
  link.hidden = false;
  link.click();
}

const formatButtons = [['html', 'Visualizar'], ['pdf', 'PDF'], ['xlsx', 'XLSX'], ['csv', 'CSV'], ['text', 'Texto']];

async function loadForm() {
  const answer = await api('/api/parameters');
  if (!answer.ok) {
    $('form-error').textContent = answer.message;
    return;
  }
  buildForm(answer.parametros);
  const buttons = $('print-buttons');
  for (const [format, label] of formatButtons) {
    if (!answer.formatos.includes(format)) continue;
    // The preview is the form's submit button: Enter in any field prints it (a form of several
    // fields submits on Enter only through its submit button).
    const preview = format === 'html';
    const button = el('button', { type: preview ? 'submit' : 'button', 'data-format': format, text: label });
    if (!preview) button.addEventListener('click', () => print(format));
    buttons.append(button);
  }
  buttons.append(el('span', {}, el('input', { type: 'checkbox', id: 'split' }), ' ',
    el('label', { for: 'split', text: 'um arquivo por empresa (ZIP)' })));
}

// --- Unidades -------------------------------------------------------------------------------

let units = [];

const unitColumns = [
  ['numcadimob', 'NUMCADIMOB', true], ['estabelecimento', 'Estabelecimento', true],
  ['empreendimento', 'Empreendimento'], ['descricao', 'Descrição'], ['contrato', 'Contrato'],
  ['adquirente', 'Adquirente'], ['tipo', 'Tipo'], ['primeiro_mes', 'Primeiro mês'],
  ['ultimo_mes', 'Último mês'],
];

async function loadUnitCompanies() {
  if (companies.length === 0) {
    const book = await api('/api/book');
    if (book.ok) companies = book.empresas;
  }
  const select = $('units-company');
  const before = select.value;
  select.replaceChildren(...companies.map((company) =>
    el('option', { value: company.codigo, text: companyTitle(company) })));
  if (before) select.value = before;
  await loadUnits();
}

async function loadUnits() {
  const company = $('units-company').value;
  units = [];
  if (company) {
    const answer = await api('/api/units?company=' + encodeURIComponent(company));
    if (!answer.ok) {
      $('units-status').textContent = answer.message;
      return;
    }
    units = answer.units;
  }
  showUnits();
}

function showUnits() {
  const words = $('units-search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const shown = units.filter((unit) => {
    const text = unitColumns.map(([key]) => String(unit[key] ?? '')).join(' ').toLowerCase();
    return words.every((word) => text.includes(word));
  });
  const limit = 2000;
  $('units-status').textContent = shown.length + ' de ' + units.length + ' unidades' +
    (shown.length > limit ? '; mostradas as primeiras ' + limit + ', procure para ver as outras' : '');
  const head = el('tr', {}, ...unitColumns.map(([, label]) => el('th', { scope: 'col', text: label })));
  const rows = shown.slice(0, limit).map((unit) => el('tr', {}, ...unitColumns.map(([key, , number]) =>
    el('td', { class: number ? 'number' : null, text: unit[key] ?? '' }))));
  $('units-table').replaceChildren(el('thead', {}, head), el('tbody', {}, ...rows));
}

// --- start ----------------------------------------------------------------------------------

document.addEventListener('DOMContentLoaded', async () => {
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => showTab(tab.dataset.tab));
  }
  $('upload').addEventListener('submit', (event) => {
    event.preventDefault();
    importFiles(chosenFiles());
  });
  $('import-cancel').addEventListener('click', () => {
    if (importJob) api('/api/jobs/' + importJob + '/cancel', { json: {} });
  });
  $('print-cancel').addEventListener('click', () => {
    if (printJob) api('/api/jobs/' + printJob + '/cancel', { json: {} });
  });
  $('print-form').addEventListener('submit', (event) => {
    event.preventDefault();
    print('html');
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    importFiles(Array.from(event.dataTransfer.files));
  });
  $('units-company').addEventListener('change', loadUnits);
  $('preview-first').addEventListener('click', () => showPreviewPage(1));
  $('preview-previous').addEventListener('click', () => showPreviewPage(preview.page - 1));
  $('preview-next').addEventListener('click', () => showPreviewPage(preview.page + 1));
  $('preview-last').addEventListener('click', () => showPreviewPage(preview.pages));
  $('preview-go').addEventListener('submit', (event) => {
    event.preventDefault();
    showPreviewPage(Number($('preview-number').value) || 1);
  });
  $('units-search').addEventListener('input', showUnits);
  const info = await api('/api/info');
  if (info.ok !== false) $('db').textContent = 'Banco de dados: ' + info.db;
  await loadForm();
  showTab('book');
});
